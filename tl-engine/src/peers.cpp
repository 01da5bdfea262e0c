#include "tl/engine/peers.hpp"

#include "tl/crypto/base64.hpp"
#include "tl/engine/errors.hpp"
#include "tl/engine/layout.hpp"
#include "tl/signal/keys.hpp"

namespace tl::engine {

// The peer's key is recorded only once: pinning the same key again does nothing, a different key
// throws identity_differs, and the own account name is refused.
void pin_identity(store::Kv& kv, std::string_view name, std::string_view identity) {
  auto decoded = crypto::base64_decode(identity);
  if (!decoded) throw EngineError("bad base64");
  // The key is kept in its 33-byte form, as identities learned from sessions are, so that the
  // same key always compares equal whatever trailing bytes the caller sent.
  const crypto::Bytes key = signal::PublicKey::deserialize(*decoded).serialize();
  if (auto own = kv.get(layout::kName)) {
    const std::string_view own_name(reinterpret_cast<const char*>(own->data()), own->size());
    if (own_name == name) throw EngineError("can't pin a key for your own account");
  }
  const auto known = kv.get(layout::remote(name));
  if (!known) {
    kv.put(layout::remote(name), key);
  } else if (*known != key) {
    throw EngineError("identity_differs: a different key is already known for " +
                      std::string(name));
  }
}

std::optional<std::string> remote_identity(store::Kv& kv, std::string_view name) {
  auto value = kv.get(layout::remote(name));
  if (!value) return std::nullopt;
  // Returns the stored 33-byte form, base64-encoded, or nullopt when nothing is pinned.
  return crypto::base64_encode(*value);
}

// Checks only that the bytes start with the DJB key type byte and are at least kPublicKeySize
// long, and skips the write when the same bytes are already stored.
void set_trust_root(store::Kv& kv, std::string_view root) {
  auto decoded = crypto::base64_decode(root);
  if (!decoded) throw EngineError("bad base64");
  if (decoded->empty() || (*decoded)[0] != signal::kDjbKeyType ||
      decoded->size() < signal::kPublicKeySize) {
    throw EngineError("not a trust root");
  }
  const auto stored = kv.get(layout::kTrustRoot);
  if (stored && *stored == *decoded) return;
  kv.put(layout::kTrustRoot, *decoded);
}

}  // namespace tl::engine
