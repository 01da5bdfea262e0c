#pragma once
// Sealed sender, version 1: a message for one recipient, wrapped together with the sender's
// certificate so that only the recipient learns who sent it.
//
// Envelope: the version byte 0x11, then an UnidentifiedSenderMessage holding an ephemeral
// public key, the sender's identity key encrypted under a key agreed with the ephemeral key,
// and the content (UnidentifiedSenderMessage.Message) encrypted under a key agreed with the
// sender's identity key. Both parts are AES-256-CTR with a 10-byte HMAC-SHA256 tag.
//
// Opening checks both tags and that the decrypted identity key is the certificate's key. It
// does not judge the certificate: the caller validates it against its trust root at the time it
// chooses, and refuses envelopes it sealed itself.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tl/crypto/bytes.hpp"
#include "tl/signal/certificate.hpp"
#include "tl/signal/keys.hpp"

namespace tl::signal {

inline constexpr uint8_t kSealedSenderV1 = 0x11;
// Length of the truncated HMAC-SHA256 tags of both encrypted parts.
inline constexpr size_t kSealedTagSize = 10;

// The kind of the inner message, numbered as the session layer numbers its messages (on the
// wire a pre-key message is written as 1).
enum class SealedContentType : uint8_t { whisper = 2, pre_key = 3, sender_key = 7, plaintext = 8 };

// "Whisper", "PreKey", "SenderKey", "Plaintext".
std::string_view type_name(SealedContentType type) noexcept;

// How the recipient may treat a message it cannot decrypt. `none` is written as no field.
enum class ContentHint : uint8_t { none = 0, resendable = 1, implicit = 2 };

// What the envelope carries once opened.
class UnidentifiedSenderMessageContent {
 public:
  UnidentifiedSenderMessageContent(SealedContentType type, SenderCertificate sender,
                                   crypto::Bytes contents, ContentHint hint = ContentHint::none,
                                   std::optional<crypto::Bytes> group_id = std::nullopt);

  // Throws SignalError for bytes that are not such a content or carry a bad certificate.
  static UnidentifiedSenderMessageContent deserialize(crypto::ByteView bytes);
  crypto::Bytes serialize() const;

  SealedContentType type() const noexcept { return type_; }
  const SenderCertificate& sender() const noexcept { return sender_; }
  const crypto::Bytes& contents() const noexcept { return contents_; }
  ContentHint content_hint() const noexcept { return hint_; }
  const std::optional<crypto::Bytes>& group_id() const noexcept { return group_id_; }

 private:
  SealedContentType type_;
  SenderCertificate sender_;
  crypto::Bytes contents_;
  ContentHint hint_;
  std::optional<crypto::Bytes> group_id_;
};

// Seals `content` for the holder of the identity key `recipient`, as `sender` (whose public key
// should be the one in the content's certificate). A fresh ephemeral key per call.
crypto::Bytes sealed_sender_encrypt(const UnidentifiedSenderMessageContent& content,
                                    const PublicKey& recipient, const IdentityKeyPair& sender);

// Opens an envelope sealed to `recipient`. Throws SignalError for an unknown version, a
// malformed envelope, a failed tag, or an identity key that is not the certificate's.
UnidentifiedSenderMessageContent sealed_sender_decrypt_to_usmc(crypto::ByteView envelope,
                                                               const IdentityKeyPair& recipient);

}  // namespace tl::signal
