// Engine calls over the vault's engine space.
#include "tl/engine/bridge.hpp"
#include "tl/engine/calls.hpp"
#include "tl/store/vault.hpp"

namespace tl::engine::calls {
namespace {

// Ends the transaction of a name the engine does not serve (rolled back).
class UnknownCall : public std::exception {
 public:
  const char* what() const noexcept override { return "unknown call"; }
};

}  // namespace

CallResult engine_call(store::Vault& vault, Linking& linking, std::string_view method,
                       const nlohmann::json& args) {
  try {
    nlohmann::json value = vault.with(store::Space::engine, [&](store::TxKv& kv) {
      auto answer = bridge::call(linking, method, args, kv);
      if (!answer) throw UnknownCall();
      return std::move(*answer);
    });
    return {std::move(value), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  }
}

}  // namespace tl::engine::calls
