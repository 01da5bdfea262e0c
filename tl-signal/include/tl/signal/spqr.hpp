#pragma once
// The post-quantum ratchet that runs beside the Double Ratchet of one session: an ML-KEM
// braid that agrees a new secret every epoch, carried 32 bytes at a time in every message,
// and a symmetric chain that turns those secrets into one key per message. The state is
// opaque bytes in our own versioned encoding, kept inside the session record; every
// operation takes a state and returns the next one, so a caller commits it only when the
// whole message succeeded.

#include <optional>

#include "tl/crypto/bytes.hpp"
#include "tl/signal/error.hpp"

namespace tl::signal::spqr {

enum class Direction : uint8_t { a2b, b2a };  // a2b for the session's initiator

// A failure of the ratchet; what() is "post-quantum ratchet error: <reason>".
class SpqrError : public SignalError {
 public:
  using SignalError::SignalError;
};

// The state of a new session, from the 32-byte authentication key of the key agreement.
crypto::Bytes initial_state(crypto::ByteView auth_key, Direction direction);

struct Sent {
  crypto::Bytes state;      // the next state
  crypto::Bytes message;    // the bytes of SignalMessage.pq_ratchet
  crypto::SecretBytes key;  // 32 bytes: the salt of this message's keys
};
Sent send(crypto::ByteView state);

struct Received {
  crypto::Bytes state;                     // the next state
  std::optional<crypto::SecretBytes> key;  // nothing: the message keys are not salted
};
// `message` is the received pq_ratchet field (empty when absent). Throws SpqrError.
Received recv(crypto::ByteView state, crypto::ByteView message);

}  // namespace tl::signal::spqr
