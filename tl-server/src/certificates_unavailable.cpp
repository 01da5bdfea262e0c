// Builds without the protocol library's certificate support: sealed sending is not offered.
#include "tl/server/certificates.hpp"

namespace tl::server {
namespace {

class NoIssuer : public CertificateIssuer {
 public:
  bool available() const override { return false; }
  crypto::Bytes trust_root() const override { return {}; }
  std::optional<IssuedCertificate> issue(const std::string&, uint32_t, crypto::ByteView,
                                         int64_t) const override {
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<CertificateIssuer> CertificateIssuer::open(const std::filesystem::path&) {
  return std::make_unique<NoIssuer>();
}

}  // namespace tl::server
