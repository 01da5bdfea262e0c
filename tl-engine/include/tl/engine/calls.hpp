#pragma once
// One engine call inside one transaction: over the vault's engine space (as the host runs it)
// or over an in-memory store with the same commit and roll-back rule.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tl/engine/linking.hpp"
#include "tl/engine/mem_kv.hpp"

namespace tl::store {
class Vault;
}

namespace tl::engine::calls {

struct CallResult {
  std::optional<nlohmann::json> value;  // present on success
  std::string error;                    // the error text otherwise

  bool ok() const noexcept { return value.has_value(); }
};

// True for an error after which the call's writes are kept (the peer's new identity).
bool commits_on_error(std::string_view error) noexcept;

// Runs the method in one Vault::with transaction on the engine space. "unknown call" for a
// name the engine does not serve (after a transaction that changes nothing).
CallResult engine_call(store::Vault& vault, Linking& linking, std::string_view method,
                       const nlohmann::json& args);

// The same over `kv`: a failed call restores the store as it was before the call, except
// after an "identity_changed" error.
CallResult mem_engine_call(MemKv& kv, Linking& linking, std::string_view method,
                           const nlohmann::json& args);

}  // namespace tl::engine::calls
