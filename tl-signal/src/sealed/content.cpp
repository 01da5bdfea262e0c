// The content of a sealed envelope: the inner message, its kind, and the sender's certificate.
#include <limits>
#include <utility>

#include "../proto_util.hpp"
#include "proto/sealed_sender.pb.h"
#include "tl/signal/error.hpp"
#include "tl/signal/sealed_sender.hpp"

namespace tl::signal {
namespace {

using Wire = ::signal::proto::sealed_sender::UnidentifiedSenderMessage::Message;

Wire::Type to_wire(SealedContentType type) {
  switch (type) {
    case SealedContentType::pre_key:
      return Wire::PREKEY_MESSAGE;
    case SealedContentType::whisper:
      return Wire::MESSAGE;
    case SealedContentType::sender_key:
      return Wire::SENDERKEY_MESSAGE;
    case SealedContentType::plaintext:
      return Wire::PLAINTEXT_CONTENT;
  }
  // Reached only for a value outside the four named enumerators, since every named case returns.
  throw SignalError("unknown sealed content type");
}

SealedContentType from_wire(Wire::Type type) {
  switch (type) {
    case Wire::PREKEY_MESSAGE:
      return SealedContentType::pre_key;
    case Wire::MESSAGE:
      return SealedContentType::whisper;
    case Wire::SENDERKEY_MESSAGE:
      return SealedContentType::sender_key;
    case Wire::PLAINTEXT_CONTENT:
      return SealedContentType::plaintext;
  }
  // Any wire type other than the four listed ends here and makes deserialization fail.
  throw SignalError("invalid sealed sender content: unknown message type");
}

crypto::Bytes to_bytes(const std::string& s) {
  return crypto::Bytes(s.begin(), s.end());
}

}  // namespace

std::string_view type_name(SealedContentType type) noexcept {
  switch (type) {
    case SealedContentType::whisper:
      return "Whisper";
    case SealedContentType::pre_key:
      return "PreKey";
    case SealedContentType::sender_key:
      return "SenderKey";
    case SealedContentType::plaintext:
      return "Plaintext";
  }
  // Returned for a value outside the named enumerators, so the function can stay noexcept instead
  // of throwing.
  return "Unknown";
}

UnidentifiedSenderMessageContent::UnidentifiedSenderMessageContent(
    SealedContentType type, SenderCertificate sender, crypto::Bytes contents, ContentHint hint,
    std::optional<crypto::Bytes> group_id)
    : type_(type),
      sender_(std::move(sender)),
      contents_(std::move(contents)),
      hint_(hint),
      group_id_(std::move(group_id)) {
  // An empty group id is stored as none, so serialize never writes an empty groupid field and a
  // round trip keeps the same value.
  if (group_id_ && group_id_->empty()) group_id_.reset();
}

UnidentifiedSenderMessageContent UnidentifiedSenderMessageContent::deserialize(
    crypto::ByteView bytes) {
  // ParseFromArray takes an int length, so inputs longer than INT_MAX are refused before the cast
  // in detail::parse.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    throw SignalError("invalid sealed sender content: too long");
  }
  Wire wire;
  if (!detail::parse(wire, bytes)) {
    throw SignalError("invalid sealed sender content: failed to decode protobuf");
  }
  // Type, sender certificate and content are required; content hint and group id are optional.
  if (!wire.has_type() || !wire.has_sendercertificate() || !wire.has_content()) {
    throw SignalError("invalid sealed sender content: missing fields");
  }
  SenderCertificate sender = SenderCertificate::deserialize(detail::view(wire.sendercertificate()));
  ContentHint hint = ContentHint::none;
  if (wire.has_contenthint()) {
    // No hint field gives none, RESENDABLE gives resendable, and any other value present gives
    // implicit. serialize writes no hint for none, so this mapping round-trips.
    hint = wire.contenthint() == Wire::RESENDABLE ? ContentHint::resendable : ContentHint::implicit;
  }
  std::optional<crypto::Bytes> group;
  // A present but empty group id is treated the same as an absent one.
  if (wire.has_groupid() && !wire.groupid().empty()) group = to_bytes(wire.groupid());
  // from_wire runs last, so a bad certificate is reported before an unknown message type.
  return UnidentifiedSenderMessageContent(from_wire(wire.type()), std::move(sender),
                                          to_bytes(wire.content()), hint, std::move(group));
}

crypto::Bytes UnidentifiedSenderMessageContent::serialize() const {
  Wire wire;
  wire.set_type(to_wire(type_));
  const crypto::Bytes& certificate = sender_.serialized();
  wire.set_sendercertificate(certificate.data(), certificate.size());
  wire.set_content(contents_.data(), contents_.size());
  if (hint_ == ContentHint::resendable) wire.set_contenthint(Wire::RESENDABLE);
  if (hint_ == ContentHint::implicit) wire.set_contenthint(Wire::IMPLICIT);
  if (group_id_) wire.set_groupid(group_id_->data(), group_id_->size());
  return detail::serialize_plain(wire);
}

}  // namespace tl::signal
