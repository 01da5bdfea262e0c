#pragma once
// The key derivations of a session: the key agreement's output split, the root-key step, the
// chain-key step and the keys of one message.

#include <optional>

#include "tl/crypto/bytes.hpp"

namespace tl::signal::session {

inline constexpr size_t kRootKeySize = 32;
inline constexpr size_t kChainKeySize = 32;
inline constexpr size_t kMacSize = 8;

// The three secrets of a new session.
struct AgreedSecrets {
  crypto::SecretBytes root_key;     // 32
  crypto::SecretBytes chain_key;    // 32
  crypto::SecretBytes pq_auth_key;  // 32: the post-quantum ratchet's authentication key
};
// `ikm` is the 0xFF prefix followed by the agreements and the KEM secret.
AgreedSecrets derive_agreed_secrets(crypto::ByteView ikm);

struct RootStep {
  crypto::SecretBytes root_key;
  crypto::SecretBytes chain_key;
};
RootStep root_step(crypto::ByteView root_key, crypto::ByteView shared);

// The seed of the message keys at a chain key, and the chain key that follows it.
crypto::SecretBytes message_seed(crypto::ByteView chain_key);
crypto::SecretBytes next_chain_key(crypto::ByteView chain_key);

struct MessageKeys {
  crypto::SecretBytes cipher_key;  // 32
  crypto::SecretBytes mac_key;     // 32
  crypto::SecretBytes iv;          // 16
};
// `salt` is the post-quantum ratchet's key of the message, or empty for none.
MessageKeys derive_message_keys(crypto::ByteView seed, crypto::ByteView salt);

}  // namespace tl::signal::session
