/*
 * Computes and checks safety numbers for a peer. fingerprint prefers the pending identity over the
 * pinned one, so a changed key can be compared before it is accepted. acknowledge_identity then
 * promotes the pending key, deletes that peer's sessions and clears the changed marker. When
 * digits are given they must match the current number, so an acknowledgement can't confirm a key
 * that changed again since it was shown.
 */
#include "tl/engine/safety.hpp"

#include "tl/crypto/base64.hpp"
#include "tl/engine/errors.hpp"
#include "tl/engine/layout.hpp"
#include "tl/engine/stores.hpp"
#include "tl/signal/error.hpp"

namespace tl::engine {

nlohmann::json to_json(const SafetyNumber& number) {
  return {{"digits", number.digits}, {"scannable", number.scannable}, {"changed", number.changed}};
}

signal::Fingerprint fingerprint(store::Kv& kv, std::string_view name) {
  auto peer = kv.get(layout::pending_identity(name));
  if (!peer) peer = kv.get(layout::remote(name));
  if (!peer) throw EngineError("no identity for " + std::string(name) + " yet");
  const signal::IdentityKeyPair own = Identities(kv).identity_key_pair();
  const std::string local = local_name(kv);
  const signal::PublicKey peer_key = signal::PublicKey::deserialize(*peer);
  try {
    return signal::make_fingerprint(signal::kFingerprintVersion, signal::kFingerprintIterations,
                                    crypto::as_bytes(local), own.public_key(),
                                    crypto::as_bytes(name), peer_key);
  } catch (const signal::SignalError& e) {
    throw EngineError(std::string("safety number: ") + e.what());
  }
}

SafetyNumber safety_number(store::Kv& kv, std::string_view name) {
  const signal::Fingerprint fp = fingerprint(kv, name);
  return {fp.display, crypto::base64_encode(fp.scannable),
          kv.get(layout::changed(name)).has_value()};
}

std::string verify_scanned(store::Kv& kv, std::string_view name, std::string_view scanned) {
  const signal::Fingerprint fp = fingerprint(kv, name);
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  // Surrounding whitespace is removed before decoding; input that is all whitespace becomes empty.
  const size_t first = scanned.find_first_not_of(kSpace);
  const std::string_view trimmed =
      first == std::string_view::npos
          ? std::string_view()
          : scanned.substr(first, scanned.find_last_not_of(kSpace) - first + 1);
  const auto code = crypto::base64_decode(trimmed);
  if (!code) return "wrong_code";
  switch (signal::compare_scanned(fp.scannable, *code)) {
    case signal::ScanResult::match:
      return "match";
    case signal::ScanResult::mismatch:
      return "mismatch";
    case signal::ScanResult::wrong_code:
      break;
  }
  // Reached for wrong_code and for any result the switch doesn't name.
  return "wrong_code";
}

void acknowledge_identity(store::Kv& kv, std::string_view name,
                          const std::optional<std::string>& digits) {
  // An empty digits string skips the comparison, like no digits at all.
  if (digits && !digits->empty() && safety_number(kv, name).digits != *digits) {
    throw EngineError("identity_changed: the safety number for " + std::string(name) +
                      " changed again; check the new one");
  }
  if (auto pending = kv.get(layout::pending_identity(name))) {
    kv.put(layout::remote(name), *pending);
    // Sessions built on the old key are dropped for every device of this name only.
    kv.remove_prefix("session/" + std::string(name) + ".");
    kv.remove(layout::pending_identity(name));
  }
  // The changed marker is removed even when no pending key exists.
  kv.remove(layout::changed(name));
}

}  // namespace tl::engine
