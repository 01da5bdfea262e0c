// Sealed sender at the engine's level.
#include "tl/engine/sealed.hpp"

#include "tl/crypto/base64.hpp"
#include "tl/engine/errors.hpp"
#include "tl/engine/layout.hpp"
#include "tl/engine/stores.hpp"
#include "tl/signal/error.hpp"

namespace tl::engine {
namespace {

crypto::Bytes decode(std::string_view text) {
  auto bytes = crypto::base64_decode(text);
  if (!bytes) throw EngineError("bad base64");
  return std::move(*bytes);
}

// Loads the server key that sender certificates are checked against. Both failures carry the
// sealed_untrusted: prefix, so every trust problem shows as one error kind.
signal::PublicKey trust_root(store::Kv& kv) {
  const auto stored = kv.get(layout::kTrustRoot);
  if (!stored) throw EngineError("sealed_untrusted: no trust root yet");
  try {
    return signal::PublicKey::deserialize(*stored);
  } catch (const signal::SignalError&) {
    throw EngineError("sealed_untrusted: the stored trust root is damaged");
  }
}

}  // namespace

nlohmann::ordered_json to_json(const SealedFrom& sender) {
  nlohmann::ordered_json out;
  out["from"] = sender.from;
  out["device"] = sender.device;
  return out;
}

// Starts from the inner plaintext's fields and appends from and device after them, in that order.
nlohmann::ordered_json to_json(const SealedPlaintext& opened) {
  nlohmann::ordered_json out = to_json(opened.plaintext);
  out["from"] = opened.sender.from;
  out["device"] = opened.sender.device;
  return out;
}

// Opens only the outer sealed-sender layer with this device's identity and checks its certificate.
// The decoded envelope, a stored trust root and an identity must all be present first. The inner
// message stays encrypted in content.
SealedOuter sealed_outer(store::Kv& kv, std::string_view body, std::optional<uint64_t> at_ms) {
  const crypto::Bytes envelope = decode(body);
  const signal::PublicKey root = trust_root(kv);
  const signal::IdentityKeyPair own = Identities(kv).identity_key_pair();
  signal::UnidentifiedSenderMessageContent content =
      signal::sealed_sender_decrypt_to_usmc(envelope, own);
  const signal::SenderCertificate& certificate = content.sender();
  // When at_ms is given, the certificate must be valid at that time; otherwise now_ms() is used.
  if (!certificate.validate(root, at_ms.value_or(now_ms()))) {
    throw EngineError("sealed_untrusted: the sender's certificate isn't this server's, or ran out");
  }
  SealedFrom sender{certificate.sender_uuid(), certificate.sender_device()};
  // Refused only when both account and device are this one's; the same account on another device
  // passes.
  if (sender.from == local_name(kv) && sender.device == local_device(kv)) {
    throw EngineError("sealed_untrusted: sealed by this very device");
  }
  return {std::move(sender), std::move(content)};
}

// Learns the sender only; the inner message is not decrypted.
SealedFrom sealed_sender(store::Kv& kv, std::string_view body, std::optional<uint64_t> at_ms) {
  return sealed_outer(kv, body, at_ms).sender;
}

SealedPlaintext sealed_decrypt(store::Kv& kv, std::string_view body,
                               std::optional<uint64_t> at_ms) {
  SealedOuter outer = sealed_outer(kv, body, at_ms);
  signal::MessageType type;
  // Maps the sealed content type to the session message type; any other sealed type is refused
  // before decryption.
  switch (outer.content.type()) {
    case signal::SealedContentType::whisper:
      type = signal::MessageType::whisper;
      break;
    case signal::SealedContentType::pre_key:
      type = signal::MessageType::pre_key;
      break;
    default:
      throw EngineError("unexpected sealed message type " +
                        std::string(signal::type_name(outer.content.type())));
  }
  // The sender named by the validated certificate picks the session used to decrypt.
  Plaintext plaintext =
      decrypt_message(kv, outer.sender.from, outer.sender.device, type, outer.content.contents());
  return {std::move(outer.sender), std::move(plaintext)};
}

// Wraps a session message for name/device in a sealed-sender envelope. First a pending,
// unacknowledged key change is refused. Then the certificate must name this account, device and
// identity key. After that the plaintext is decoded and encrypted through the session. Last, the
// recipient's identity key is looked up for the outer layer.
crypto::Bytes sealed_encrypt(store::Kv& kv, std::string_view name, uint32_t device,
                             std::string_view plaintext, std::string_view certificate) {
  require_acknowledged(kv, name);
  const auto sender = signal::SenderCertificate::deserialize(decode(certificate));
  Identities identities(kv);
  const signal::IdentityKeyPair own = identities.identity_key_pair();
  if (sender.sender_uuid() != local_name(kv) || sender.sender_device() != local_device(kv) ||
      !(sender.identity_key() == own.public_key())) {
    throw EngineError("the sender certificate is not this device's");
  }
  const crypto::Bytes message = decode(plaintext);
  const auto remote = signal::ProtocolAddress::make(std::string(name), device);
  signal::Ciphertext inner = encrypt_message(kv, name, device, message);
  const auto recipient = identities.get_identity(remote);
  if (!recipient) throw EngineError("no identity for " + std::string(name) + " yet");
  // Carries the inner ciphertext type into the envelope; encrypt_message returns only these two
  // types.
  const auto type = inner.type == signal::MessageType::pre_key ? signal::SealedContentType::pre_key
                                                               : signal::SealedContentType::whisper;
  const signal::UnidentifiedSenderMessageContent content(type, sender, std::move(inner.body));
  return signal::sealed_sender_encrypt(content, *recipient, own);
}

}  // namespace tl::engine
