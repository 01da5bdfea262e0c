#pragma once
// Sender certificates for sealed sending: the trust root (kept in the data folder) signs a
// server certificate, whose key signs each device's sender certificate.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tl/crypto/bytes.hpp"

namespace tl::server {

struct IssuedCertificate {
  crypto::Bytes certificate;  // serialized sender certificate
  int64_t expires_at = 0;     // ms
};

class CertificateIssuer {
 public:
  // Loads the keys from keys_dir, creating the trust root, the server key and the server
  // certificate on first start.
  static std::unique_ptr<CertificateIssuer> open(const std::filesystem::path& keys_dir);
  virtual ~CertificateIssuer() = default;

  // False when this build cannot issue certificates; issue() then answers nothing.
  virtual bool available() const = 0;
  // The trust root's serialized public key (33 bytes), empty when unavailable.
  virtual crypto::Bytes trust_root() const = 0;
  virtual std::optional<IssuedCertificate> issue(const std::string& account_id, uint32_t device,
                                                 crypto::ByteView identity_key,
                                                 int64_t expires_at) const = 0;
};

}  // namespace tl::server
