#pragma once
// One-to-one sessions: building a session from a peer device's pre-key bundle (PQXDH with
// Kyber-1024), and encrypting and decrypting with the Double Ratchet and its post-quantum
// chain. Records are read and written through the stores; a call that fails writes nothing.

#include <cstdint>
#include <optional>

#include "tl/crypto/bytes.hpp"
#include "tl/signal/address.hpp"
#include "tl/signal/error.hpp"
#include "tl/signal/kem.hpp"
#include "tl/signal/keys.hpp"
#include "tl/signal/stores.hpp"

namespace tl::signal {

// What a peer device publishes so that others can start a session with it.
struct PreKeyBundle {
  uint32_t registration_id = 0;
  uint32_t device_id = 0;
  std::optional<uint32_t> pre_key_id;
  std::optional<PublicKey> pre_key;
  uint32_t signed_pre_key_id = 0;
  PublicKey signed_pre_key;
  crypto::Bytes signed_pre_key_signature;
  PublicKey identity_key;
  uint32_t kyber_pre_key_id = 0;
  KemPublicKey kyber_pre_key;
  crypto::Bytes kyber_pre_key_signature;
};

// The kinds of message a session produces (the values are the wire's message types).
enum class MessageType : uint8_t { whisper = 2, pre_key = 3 };

struct Ciphertext {
  MessageType type;
  crypto::Bytes body;  // the serialized SignalMessage or PreKeySignalMessage
};

// A message the session has already decrypted. Its text is the reference library's.
class DuplicateMessageError : public SignalError {
 public:
  using SignalError::SignalError;
};

// The identity store refused the peer's identity key.
class UntrustedIdentityError : public SignalError {
 public:
  using SignalError::SignalError;
};

// Verifies the bundle's two signatures against its identity key, asks the identity store
// whether that key is trusted, records it, and stores a new session for `remote` (the one
// that existed is archived). `now_ms` is the time recorded with the pending pre-key.
void process_pre_key_bundle(const PreKeyBundle& bundle, const ProtocolAddress& remote,
                            const ProtocolAddress& local, uint64_t now_ms,
                            SessionStore& sessions, IdentityKeyStore& identities);

// Encrypts with the current session of `remote`: a pre-key message until the peer has
// answered, a Double Ratchet message after that.
Ciphertext encrypt(crypto::ByteView plaintext, const ProtocolAddress& remote,
                   const ProtocolAddress& local, uint64_t now_ms, SessionStore& sessions,
                   IdentityKeyStore& identities);

// Decrypts a Double Ratchet message with the current session of `remote`, then the archived
// ones.
crypto::Bytes decrypt_signal_message(crypto::ByteView body, const ProtocolAddress& remote,
                                     const ProtocolAddress& local, SessionStore& sessions,
                                     IdentityKeyStore& identities);

// Decrypts a pre-key message, building the receiving session first when it is new; one-time
// pre-keys it names are removed and Kyber pre-keys marked used.
crypto::Bytes decrypt_pre_key_message(crypto::ByteView body, const ProtocolAddress& remote,
                                      const ProtocolAddress& local, SessionStore& sessions,
                                      IdentityKeyStore& identities, PreKeyStore& pre_keys,
                                      SignedPreKeyStore& signed_pre_keys,
                                      KyberPreKeyStore& kyber_pre_keys);

// True when `remote` has a current session that can send (post-quantum, not stale).
bool has_current_session(const ProtocolAddress& remote, SessionStore& sessions);

}  // namespace tl::signal
