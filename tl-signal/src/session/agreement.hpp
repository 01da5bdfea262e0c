#pragma once
// PQXDH: the new session state of the initiator (from a peer's bundle) and of the responder
// (from the initiator's first message).

#include <optional>

#include "state.hpp"
#include "tl/signal/kem.hpp"
#include "tl/signal/keys.hpp"
#include "tl/signal/session.hpp"

namespace tl::signal::session {

// Verifies nothing: the caller has checked the bundle's signatures.
SessionState initiator_state(const PreKeyBundle& bundle, const IdentityKeyPair& identity,
                             uint32_t local_registration_id, uint64_t now_ms);

struct ResponderKeys {
  const IdentityKeyPair& identity;
  const KeyPair& signed_pre_key;
  const KeyPair* one_time_pre_key;  // null when the message names none
  const KemKeyPair& kyber_pre_key;
};

struct ResponderMessage {
  const PublicKey& their_identity;
  const PublicKey& base_key;
  crypto::ByteView kyber_ciphertext;  // 1569 bytes with the type byte
  uint32_t registration_id;
};

// Throws SignalError("incoming base key is invalid") for a base key that is not canonical.
SessionState responder_state(const ResponderKeys& keys, const ResponderMessage& message,
                             uint32_t local_registration_id);

}  // namespace tl::signal::session
