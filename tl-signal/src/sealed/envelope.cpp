// Sealing and opening the version-1 envelope.
#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "../proto_util.hpp"
#include "proto/sealed_sender.pb.h"
#include "tl/crypto/aes_ctr.hpp"
#include "tl/crypto/hkdf.hpp"
#include "tl/crypto/hmac.hpp"
#include "tl/signal/error.hpp"
#include "tl/signal/sealed_sender.hpp"

namespace tl::signal {
namespace {

using Envelope = ::signal::proto::sealed_sender::UnidentifiedSenderMessage;

constexpr std::string_view kSaltPrefix = "UnidentifiedDelivery";
constexpr size_t kKeySize = 32;
// The IV is fixed, but each AES key comes from its own HKDF run, and every envelope generates a
// new ephemeral key pair that feeds both runs.
constexpr std::array<uint8_t, crypto::kAesCtrIvSize> kZeroIv{};

[[noreturn]] void invalid(std::string_view why) {
  throw SignalError("invalid sealed sender message: " + std::string(why));
}

// The 96 bytes of one HKDF run: chain key, cipher key, MAC key.
struct Keys {
  crypto::SecretBytes bytes;
  crypto::ByteView chain() const { return bytes.view().subspan(0, kKeySize); }
  crypto::ByteView cipher() const { return bytes.view().subspan(kKeySize, kKeySize); }
  crypto::ByteView mac() const { return bytes.view().subspan(2 * kKeySize, kKeySize); }
};

// Performs X25519 between our private key and their public key, then HKDF-SHA256 over the shared
// secret with the given salt and empty info, expanded to three keys. A failed agreement throws the
// invalid-message error.
Keys derive(const PrivateKey& ours, const PublicKey& theirs, crypto::ByteView salt) {
  auto shared = ours.agree(theirs);
  if (!shared) invalid("key agreement failed");
  return {crypto::hkdf_sha256(shared->view(), salt, {}, 3 * kKeySize)};
}

// "UnidentifiedDelivery" ‖ recipient identity ‖ ephemeral public key.
crypto::Bytes ephemeral_salt(const PublicKey& recipient, const PublicKey& ephemeral) {
  crypto::Bytes salt(kSaltPrefix.begin(), kSaltPrefix.end());
  const crypto::Bytes r = recipient.serialize();
  const crypto::Bytes e = ephemeral.serialize();
  salt.insert(salt.end(), r.begin(), r.end());
  salt.insert(salt.end(), e.begin(), e.end());
  return salt;
}

// The chain key of the first run followed by the encrypted static key with its tag.
crypto::Bytes static_salt(const Keys& first, crypto::ByteView encrypted_static) {
  const crypto::ByteView chain = first.chain();
  // The second run's salt depends on the first run's chain key and on the sealed sender key with
  // its tag, so the message keys are tied to those exact encrypted_static bytes.
  crypto::Bytes salt(chain.size() + encrypted_static.size());
  std::copy(chain.begin(), chain.end(), salt.begin());
  std::copy(encrypted_static.begin(), encrypted_static.end(),
            salt.begin() + static_cast<std::ptrdiff_t>(chain.size()));
  return salt;
}

crypto::Bytes seal_part(const Keys& keys, crypto::ByteView plaintext) {
  crypto::Bytes out = crypto::aes256ctr(keys.cipher(), kZeroIv, plaintext);
  // Uses encrypt-then-MAC: the HMAC-SHA256 covers the ciphertext only, and its first
  // kSealedTagSize bytes are appended as the tag.
  const crypto::Bytes tag = crypto::hmac_sha256(keys.mac(), out);
  out.insert(out.end(), tag.begin(), tag.begin() + kSealedTagSize);
  return out;
}

// Checks the tag in constant time before decrypting.
crypto::Bytes open_part(const Keys& keys, crypto::ByteView sealed, std::string_view what) {
  // The input must hold at least a tag; an input of exactly the tag size leaves an empty body.
  if (sealed.size() < kSealedTagSize) invalid(std::string(what) + " too short");
  const crypto::ByteView body = sealed.first(sealed.size() - kSealedTagSize);
  const crypto::Bytes tag = crypto::hmac_sha256(keys.mac(), body);
  if (!crypto::equal_ct(crypto::ByteView(tag).first(kSealedTagSize), sealed.last(kSealedTagSize))) {
    invalid("bad MAC of the " + std::string(what));
  }
  return crypto::aes256ctr(keys.cipher(), kZeroIv, body);
}

}  // namespace

crypto::Bytes sealed_sender_encrypt(const UnidentifiedSenderMessageContent& content,
                                    const PublicKey& recipient, const IdentityKeyPair& sender) {
  const KeyPair ephemeral = KeyPair::generate();
  // In the first run, the ephemeral private key meets the recipient's identity key, salted with
  // both public keys; it seals the sender's serialized identity public key.
  const Keys first =
      derive(ephemeral.private_key, recipient, ephemeral_salt(recipient, ephemeral.public_key));
  const crypto::Bytes encrypted_static = seal_part(first, sender.public_key().serialize());
  // In the second run, the sender's identity private key meets the recipient's key, salted by
  // static_salt, so the message keys depend on the sender's identity key as well as on the first
  // run.
  const Keys second = derive(sender.private_key(), recipient, static_salt(first, encrypted_static));
  const crypto::Bytes encrypted_message = seal_part(second, content.serialize());

  Envelope envelope;
  const crypto::Bytes e = ephemeral.public_key.serialize();
  envelope.set_ephemeralpublic(e.data(), e.size());
  envelope.set_encryptedstatic(encrypted_static.data(), encrypted_static.size());
  envelope.set_encryptedmessage(encrypted_message.data(), encrypted_message.size());
  // The output is one version byte, kSealedSenderV1, followed by the serialized envelope protobuf.
  crypto::Bytes out{kSealedSenderV1};
  const crypto::Bytes body = detail::serialize_plain(envelope);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

UnidentifiedSenderMessageContent sealed_sender_decrypt_to_usmc(crypto::ByteView envelope,
                                                               const IdentityKeyPair& recipient) {
  if (envelope.empty()) invalid("empty");
  if (envelope.size() > static_cast<size_t>(std::numeric_limits<int>::max())) invalid("too long");
  // The high nibble is the version: 0 and 1 are this format, 2 the multi-recipient one.
  const unsigned version = envelope[0] >> 4;
  // Only the high nibble is examined; e.g. a first byte 0x11 gives version 1 and is accepted,
  // while 0x22 gives 2 and is refused.
  if (version == 2) throw SignalError("sealed sender version 2 is not supported");
  if (version > 2) throw SignalError("unknown sealed sender version " + std::to_string(version));

  Envelope parsed;
  if (!detail::parse(parsed, envelope.subspan(1))) invalid("failed to decode protobuf");
  if (!parsed.has_ephemeralpublic() || !parsed.has_encryptedstatic() ||
      !parsed.has_encryptedmessage()) {
    invalid("missing fields");
  }
  const PublicKey ephemeral = PublicKey::deserialize(detail::view(parsed.ephemeralpublic()));
  const PublicKey& own = recipient.public_key();
  // The recipient's private key with the ephemeral public key yields the same X25519 secret the
  // sender got the other way round, and the salt is rebuilt from the same two public keys.
  const Keys first = derive(recipient.private_key(), ephemeral, ephemeral_salt(own, ephemeral));
  const crypto::ByteView encrypted_static = detail::view(parsed.encryptedstatic());
  // open_part checks the tag before decrypting, so a tampered sender key is refused before it is
  // parsed.
  const crypto::Bytes static_key = open_part(first, encrypted_static, "sender key");
  const PublicKey sender = PublicKey::deserialize(static_key);

  // The salt reuses the received encrypted_static bytes exactly as sent, matching what the sender
  // used.
  const Keys second = derive(recipient.private_key(), sender, static_salt(first, encrypted_static));
  const crypto::Bytes content =
      open_part(second, detail::view(parsed.encryptedmessage()), "message");
  UnidentifiedSenderMessageContent usmc = UnidentifiedSenderMessageContent::deserialize(content);
  // Binds the certificate inside the content to the key that took part in the second agreement; a
  // certificate for another identity is refused.
  if (!(usmc.sender().identity_key() == sender)) {
    invalid("sender certificate key does not match the message key");
  }
  return usmc;
}

}  // namespace tl::signal
