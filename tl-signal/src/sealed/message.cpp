// Encrypting with a session and sealing the result in one step.
#include "tl/signal/error.hpp"
#include "tl/signal/sealed_sender.hpp"

namespace tl::signal {

crypto::Bytes sealed_sender_encrypt_message(crypto::ByteView plaintext,
                                            const ProtocolAddress& remote,
                                            const ProtocolAddress& local,
                                            const SenderCertificate& certificate, uint64_t now_ms,
                                            SessionStore& sessions, IdentityKeyStore& identities) {
  const std::optional<PublicKey> recipient = identities.get_identity(remote);
  // The recipient's stored identity key is looked up before encrypt is called, so a missing
  // identity throws without encrypting anything.
  if (!recipient) throw SignalError("session with " + remote.to_string() + " not found");
  Ciphertext inner = encrypt(plaintext, remote, local, now_ms, sessions, identities);
  // A pre-key message is sealed as pre_key; every other inner type is sealed as whisper.
  const SealedContentType type =
      inner.type == MessageType::pre_key ? SealedContentType::pre_key : SealedContentType::whisper;
  const UnidentifiedSenderMessageContent content(type, certificate, std::move(inner.body));
  // Seals to the remote address's stored identity key, with the store's local identity key pair as
  // sender.
  return sealed_sender_encrypt(content, *recipient, identities.identity_key_pair());
}

}  // namespace tl::signal
