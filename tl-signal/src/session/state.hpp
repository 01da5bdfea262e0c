#pragma once
// One session state (SessionStructure) held in memory: the root key, the sending chain, up to
// five receiving chains with their skipped message keys, the pending pre-keys of a session not
// yet answered, and the post-quantum ratchet's state.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "tl/crypto/bytes.hpp"
#include "tl/signal/keys.hpp"

namespace tl::signal::session {

inline constexpr uint32_t kSessionVersion = 4;
inline constexpr size_t kMaxReceiverChains = 5;
inline constexpr size_t kMaxMessageKeys = 2000;
inline constexpr uint32_t kMaxForwardJump = 25000;
inline constexpr uint64_t kMaxUnacknowledgedAgeSeconds = 30ull * 24 * 60 * 60;

// A skipped message's key material: the seed (current records) or, in older records, the
// finished keys.
struct StoredMessageKey {
  uint32_t index = 0;
  crypto::SecretBytes seed;
  crypto::SecretBytes cipher_key;
  crypto::SecretBytes mac_key;
  crypto::SecretBytes iv;
};

struct Chain {
  crypto::Bytes ratchet_key;            // 33-byte public key
  crypto::SecretBytes ratchet_private;  // 32 bytes, sending chain only
  uint32_t index = 0;
  crypto::SecretBytes key;                    // 32-byte chain key
  std::deque<StoredMessageKey> message_keys;  // newest first
};

struct PendingPreKey {
  std::optional<uint32_t> pre_key_id;
  int32_t signed_pre_key_id = 0;
  crypto::Bytes base_key;
  uint64_t timestamp_seconds = 0;
};

struct PendingKyberPreKey {
  uint32_t pre_key_id = 0;
  crypto::Bytes ciphertext;
};

struct SessionState {
  uint32_t version = kSessionVersion;
  crypto::Bytes local_identity;   // 33
  crypto::Bytes remote_identity;  // 33
  crypto::SecretBytes root_key;
  uint32_t previous_counter = 0;
  std::optional<Chain> sender_chain;
  std::vector<Chain> receiver_chains;  // oldest first
  std::optional<PendingPreKey> pending_pre_key;
  std::optional<PendingKyberPreKey> pending_kyber_pre_key;
  uint32_t remote_registration_id = 0;
  uint32_t local_registration_id = 0;
  crypto::Bytes alice_base_key;
  crypto::Bytes pq_state;  // empty: a session without the post-quantum ratchet

  // Throws SignalError("invalid session structure: ...") for bytes that are no valid state.
  static SessionState deserialize(crypto::ByteView bytes);
  crypto::SecretBytes serialize() const;
  SessionState clone() const { return deserialize(serialize().view()); }

  // True when the state was never answered and its pre-key message is older than 30 days.
  bool is_stale(uint64_t now_ms) const;

  Chain* receiver_chain(crypto::ByteView ratchet_key);
  // Appends a receiving chain, dropping the oldest above five.
  void add_receiver_chain(Chain chain);
};

}  // namespace tl::signal::session
