#include "tl/signal/session.hpp"

namespace tl::signal {

void process_pre_key_bundle(const PreKeyBundle&, const ProtocolAddress&, const ProtocolAddress&,
                            uint64_t, SessionStore&, IdentityKeyStore&) {
  throw SignalError("not built yet");
}

Ciphertext encrypt(crypto::ByteView, const ProtocolAddress&, const ProtocolAddress&, uint64_t,
                   SessionStore&, IdentityKeyStore&) {
  throw SignalError("not built yet");
}

crypto::Bytes decrypt_signal_message(crypto::ByteView, const ProtocolAddress&,
                                     const ProtocolAddress&, SessionStore&, IdentityKeyStore&) {
  throw SignalError("not built yet");
}

crypto::Bytes decrypt_pre_key_message(crypto::ByteView, const ProtocolAddress&,
                                      const ProtocolAddress&, SessionStore&, IdentityKeyStore&,
                                      PreKeyStore&, SignedPreKeyStore&, KyberPreKeyStore&) {
  throw SignalError("not built yet");
}

bool has_current_session(const ProtocolAddress&, SessionStore&) {
  throw SignalError("not built yet");
}

}  // namespace tl::signal
