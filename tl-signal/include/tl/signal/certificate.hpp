#pragma once
// Sealed-sender certificates. The trust root signs a server certificate (key id and server
// key); the server key signs each sender certificate (sender UUID, optional phone number,
// device, identity key, expiry in milliseconds, and the embedded server certificate).
// Parsers are bounded by their input and throw SignalError on anything malformed.

#include <cstdint>
#include <optional>
#include <string>

#include "tl/crypto/bytes.hpp"
#include "tl/signal/keys.hpp"

namespace tl::signal {

// A server key id that must never validate.
inline constexpr uint32_t kRevokedServerCertificateId = 0xDEADC357;

class ServerCertificate {
 public:
  // Signs (key_id, server_key) with the trust root's private key.
  static ServerCertificate issue(uint32_t key_id, const PublicKey& server_key,
                                 const PrivateKey& trust_root);
  static ServerCertificate deserialize(crypto::ByteView bytes);

  uint32_t key_id() const noexcept { return key_id_; }
  const PublicKey& key() const noexcept { return key_; }
  const crypto::Bytes& certificate() const noexcept { return certificate_; }
  const crypto::Bytes& signature() const noexcept { return signature_; }
  const crypto::Bytes& serialized() const noexcept { return serialized_; }

  // True when the trust root signed this certificate and its key id is not revoked.
  bool validate(const PublicKey& trust_root) const;

 private:
  ServerCertificate(uint32_t key_id, PublicKey key, crypto::Bytes certificate,
                    crypto::Bytes signature, crypto::Bytes serialized)
      : key_id_(key_id),
        key_(key),
        certificate_(std::move(certificate)),
        signature_(std::move(signature)),
        serialized_(std::move(serialized)) {}

  uint32_t key_id_;
  PublicKey key_;
  crypto::Bytes certificate_;  // the signed bytes
  crypto::Bytes signature_;
  crypto::Bytes serialized_;
};

struct SenderCertificateFields {
  std::string sender_uuid;
  std::optional<std::string> sender_e164;
  uint32_t sender_device = 0;
  PublicKey identity_key;
  uint64_t expires = 0;  // milliseconds since the Unix epoch
};

class SenderCertificate {
 public:
  // Signs the fields and the embedded server certificate with the server's private key.
  static SenderCertificate issue(const SenderCertificateFields& fields,
                                 const ServerCertificate& signer, const PrivateKey& server_key);
  static SenderCertificate deserialize(crypto::ByteView bytes);

  const std::string& sender_uuid() const noexcept { return fields_.sender_uuid; }
  const std::optional<std::string>& sender_e164() const noexcept { return fields_.sender_e164; }
  uint32_t sender_device() const noexcept { return fields_.sender_device; }
  const PublicKey& identity_key() const noexcept { return fields_.identity_key; }
  uint64_t expires() const noexcept { return fields_.expires; }
  const ServerCertificate& signer() const noexcept { return signer_; }
  const crypto::Bytes& certificate() const noexcept { return certificate_; }
  const crypto::Bytes& signature() const noexcept { return signature_; }
  const crypto::Bytes& serialized() const noexcept { return serialized_; }

  // True when the server certificate validates against `trust_root`, the server key signed
  // this certificate, and it has not expired at `at_millis` (it is valid up to and including
  // its expiry instant).
  bool validate(const PublicKey& trust_root, uint64_t at_millis) const;

 private:
  SenderCertificate(SenderCertificateFields fields, ServerCertificate signer,
                    crypto::Bytes certificate, crypto::Bytes signature, crypto::Bytes serialized)
      : fields_(std::move(fields)),
        signer_(std::move(signer)),
        certificate_(std::move(certificate)),
        signature_(std::move(signature)),
        serialized_(std::move(serialized)) {}

  SenderCertificateFields fields_;
  ServerCertificate signer_;
  crypto::Bytes certificate_;
  crypto::Bytes signature_;
  crypto::Bytes serialized_;
};

}  // namespace tl::signal
