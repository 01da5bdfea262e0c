// Server and sender certificates of sealed sender.
#include "tl/signal/certificate.hpp"

#include <cstdio>

#include "proto/sealed_sender.pb.h"
#include "proto_util.hpp"
#include "tl/signal/error.hpp"

namespace tl::signal {
namespace {

namespace pb = ::signal::proto::sealed_sender;

// Raw UUID bytes must be exactly this long, because uuid_text places its dashes by byte position.
inline constexpr size_t kUuidSize = 16;

crypto::Bytes to_bytes(const std::string& s) {
  return crypto::Bytes(s.begin(), s.end());
}

// The canonical lower-case text form of a 16-byte UUID.
std::string uuid_text(const std::string& raw) {
  std::string out;
  char hex[3];
  for (size_t i = 0; i < raw.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, so 16 bytes give hex groups of 8-4-4-4-12 digits, 36
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // The buffer holds two digits and the terminating null. The unsigned cast keeps bytes of 0x80
    // and above from printing as negative values.
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(raw[i]));
    out += hex;
  }
  return out;
}

}  // namespace

ServerCertificate ServerCertificate::issue(uint32_t key_id, const PublicKey& server_key,
                                           const PrivateKey& trust_root) {
  // The signed inner message holds the key id and the 33-byte serialized server key.
  pb::ServerCertificate::Certificate inner;
  inner.set_id(key_id);
  const crypto::Bytes key = server_key.serialize();
  inner.set_key(key.data(), key.size());
  // The signature covers exactly these bytes. They are kept as certificate_, so validate checks
  // the same bytes that were signed.
  crypto::Bytes certificate = detail::serialize_plain(inner);
  crypto::Bytes signature = trust_root.sign(certificate);

  pb::ServerCertificate outer;
  outer.set_certificate(certificate.data(), certificate.size());
  outer.set_signature(signature.data(), signature.size());
  return ServerCertificate(key_id, server_key, std::move(certificate), std::move(signature),
                           detail::serialize_plain(outer));
}

ServerCertificate ServerCertificate::deserialize(crypto::ByteView bytes) {
  pb::ServerCertificate outer;
  // A parse failure and a missing field get the same message.
  if (!detail::parse(outer, bytes) || !outer.has_certificate() || !outer.has_signature()) {
    throw SignalError("invalid server certificate");
  }
  pb::ServerCertificate::Certificate inner;
  if (!detail::parse(inner, detail::view(outer.certificate())) || !inner.has_id() ||
      !inner.has_key()) {
    throw SignalError("invalid server certificate");
  }
  // Only the first 33 bytes of the key field are read; a bad type byte or a short key throws.
  PublicKey key = PublicKey::deserialize(detail::view(inner.key()));
  // The signed bytes are kept as received, not re-serialized, so the signature is checked over
  // what the signer produced. The whole input is copied as the serialized form.
  return ServerCertificate(inner.id(), key, to_bytes(outer.certificate()),
                           to_bytes(outer.signature()), crypto::Bytes(bytes.begin(), bytes.end()));
}

bool ServerCertificate::validate(const PublicKey& trust_root) const {
  // The revoked id fails before any signature work, even when its signature is good.
  if (key_id_ == kRevokedServerCertificateId) return false;
  return trust_root.verify(certificate_, signature_);
}

SenderCertificate SenderCertificate::issue(const SenderCertificateFields& fields,
                                           const ServerCertificate& signer,
                                           const PrivateKey& server_key) {
  pb::SenderCertificate::Certificate inner;
  // The number is written only when present, so deserialize yields nothing for it otherwise.
  if (fields.sender_e164) inner.set_sendere164(*fields.sender_e164);
  inner.set_senderdevice(fields.sender_device);
  inner.set_expires(fields.expires);
  const crypto::Bytes identity = fields.identity_key.serialize();
  inner.set_identitykey(identity.data(), identity.size());
  // The whole serialized server certificate is embedded, which is what the kCertificate branch of
  // deserialize reads back.
  inner.set_certificate(signer.serialized().data(), signer.serialized().size());
  // The UUID is written in its text form, so a round trip takes the uuidstring branch.
  inner.set_uuidstring(fields.sender_uuid);
  crypto::Bytes certificate = detail::serialize_plain(inner);
  crypto::Bytes signature = server_key.sign(certificate);

  pb::SenderCertificate outer;
  outer.set_certificate(certificate.data(), certificate.size());
  outer.set_signature(signature.data(), signature.size());
  // The fields are stored as given; no check on them happens here.
  return SenderCertificate(fields, signer, std::move(certificate), std::move(signature),
                           detail::serialize_plain(outer));
}

SenderCertificate SenderCertificate::deserialize(crypto::ByteView bytes) {
  pb::SenderCertificate outer;
  if (!detail::parse(outer, bytes) || !outer.has_certificate() || !outer.has_signature()) {
    throw SignalError("invalid sender certificate");
  }
  pb::SenderCertificate::Certificate inner;
  if (!detail::parse(inner, detail::view(outer.certificate())) || !inner.has_senderdevice() ||
      !inner.has_expires() || !inner.has_identitykey()) {
    throw SignalError("invalid sender certificate");
  }
  std::string uuid;
  // The sender UUID arrives either as text, taken as is, or as 16 raw bytes turned into canonical
  // text. Any other case is malformed.
  switch (inner.senderUuid_case()) {
    case pb::SenderCertificate::Certificate::kUuidString:
      uuid = inner.uuidstring();
      break;
    case pb::SenderCertificate::Certificate::kUuidBytes:
      if (inner.uuidbytes().size() != kUuidSize) throw SignalError("invalid sender certificate");
      uuid = uuid_text(inner.uuidbytes());
      break;
    default:
      throw SignalError("invalid sender certificate");
  }
  // A certificate that names its signer by id gets a message carrying that id.
  if (inner.signer_case() == pb::SenderCertificate::Certificate::kId) {
    // Only embedded server certificates are issued by our servers; ids name built-in
    // certificates of other deployments.
    throw SignalError("unknown server certificate id " + std::to_string(inner.id()));
  }
  if (inner.signer_case() != pb::SenderCertificate::Certificate::kCertificate) {
    throw SignalError("invalid sender certificate");
  }
  // A malformed embedded server certificate throws "invalid server certificate" out of this call.
  // Its key id is judged only by validate.
  ServerCertificate signer = ServerCertificate::deserialize(detail::view(inner.certificate()));
  SenderCertificateFields fields{
      .sender_uuid = std::move(uuid),
      .sender_e164 =
          inner.has_sendere164() ? std::optional<std::string>(inner.sendere164()) : std::nullopt,
      .sender_device = inner.senderdevice(),
      .identity_key = PublicKey::deserialize(detail::view(inner.identitykey())),
      .expires = inner.expires(),
  };
  return SenderCertificate(std::move(fields), std::move(signer), to_bytes(outer.certificate()),
                           to_bytes(outer.signature()), crypto::Bytes(bytes.begin(), bytes.end()));
}

// Checks run in chain order: the trust root over the server certificate, then the server key over
// these bytes, then the expiry. With expires 1000, an at_millis of 1000 passes and 1001 fails.
bool SenderCertificate::validate(const PublicKey& trust_root, uint64_t at_millis) const {
  if (!signer_.validate(trust_root)) return false;
  if (!signer_.key().verify(certificate_, signature_)) return false;
  return at_millis <= fields_.expires;
}

}  // namespace tl::signal
