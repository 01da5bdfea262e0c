#pragma once
// The Double Ratchet over one session state, with the post-quantum ratchet beside it.
// Both operations change the state they are given; callers work on a copy and keep it only
// when the whole call succeeded.

#include <optional>

#include "message.hpp"
#include "state.hpp"
#include "tl/crypto/bytes.hpp"

namespace tl::signal::session {

// Encrypts one message: the serialized SignalMessage with its MAC. `addresses` is the field
// to send, when both parties have service ids.
crypto::Bytes ratchet_encrypt(SessionState& state, crypto::ByteView plaintext,
                              const std::optional<crypto::Bytes>& addresses);

// Decrypts one message. Throws DuplicateMessageError for a message whose key is already used
// or dropped, SignalError for anything else that fails. `expected_addresses` is what the
// field must hold when present (nothing: it may not be present).
crypto::Bytes ratchet_decrypt(SessionState& state, const SignalMessage& message,
                              const std::optional<crypto::Bytes>& expected_addresses);

}  // namespace tl::signal::session
