#pragma once
// Safety numbers of peer accounts, checking scanned codes, and accepting a changed identity.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tl/signal/fingerprint.hpp"
#include "tl/store/kv.hpp"

namespace tl::engine {

struct SafetyNumber {
  std::string digits;     // 60 decimal digits
  std::string scannable;  // Base64 of the scannable encoding
  bool changed = false;   // the peer is marked changed
};
nlohmann::json to_json(const SafetyNumber& number);

// The fingerprint of (local name, own key) and (`name`, the peer's pending key, else its
// accepted key). "no identity for <name> yet" when neither is known.
signal::Fingerprint fingerprint(store::Kv& kv, std::string_view name);
SafetyNumber safety_number(store::Kv& kv, std::string_view name);
// "match", "mismatch" or "wrong_code".
std::string verify_scanned(store::Kv& kv, std::string_view name, std::string_view scanned);
// Accepts the peer's current key: with `digits`, only when they are still the shown number.
void acknowledge_identity(store::Kv& kv, std::string_view name,
                          const std::optional<std::string>& digits);

}  // namespace tl::engine
