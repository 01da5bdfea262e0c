// Sender certificates with the protocol library: the trust root and the server key are
// Curve25519 keys kept in DATA/keys (mode 0600); the server certificate is made once.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tl/crypto/random.hpp"
#include "tl/server/certificates.hpp"
#include "tl/signal/certificate.hpp"
#include "tl/signal/keys.hpp"

namespace tl::server {

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a missing or unreadable file throws.
crypto::Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("server: cannot read " + p.string());
  return crypto::Bytes((std::istreambuf_iterator<char>(in)), {});
}

// O_EXCL refuses to overwrite an existing file. The fsync result is folded in, so a short write or
// a failed fsync throws.
void write_new(const fs::path& p, crypto::ByteView bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("server: cannot create " + p.string());
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok) throw std::runtime_error("server: cannot write " + p.string());
}

// Signs sender certificates with the server key, under a server certificate that chains to the
// trust root.
class SignalIssuer : public CertificateIssuer {
 public:
  SignalIssuer(signal::PublicKey trust_root, signal::ServerCertificate server_cert,
               signal::PrivateKey server_key)
      : trust_root_(trust_root),
        server_cert_(std::move(server_cert)),
        server_key_(std::move(server_key)) {}

  bool available() const override { return true; }
  crypto::Bytes trust_root() const override { return trust_root_.serialize(); }

  // Any exception, such as an identity key that does not deserialize, becomes nullopt.
  std::optional<IssuedCertificate> issue(const std::string& account_id, uint32_t device,
                                         crypto::ByteView identity_key,
                                         int64_t expires_at) const override {
    try {
      signal::SenderCertificateFields f{account_id, std::nullopt, device,
                                        signal::PublicKey::deserialize(identity_key),
                                        static_cast<uint64_t>(expires_at)};
      auto cert = signal::SenderCertificate::issue(f, server_cert_, server_key_);
      return IssuedCertificate{cert.serialized(), expires_at};
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

 private:
  signal::PublicKey trust_root_;
  signal::ServerCertificate server_cert_;
  signal::PrivateKey server_key_;
};

}  // namespace

// Loads the key files in dir, or on first run creates them, and checks that they belong together.
std::unique_ptr<CertificateIssuer> CertificateIssuer::open(const fs::path& dir) {
  fs::create_directories(dir);
  // The directory is made owner-only on every start.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  fs::path root_file = dir / "trust-root.key";
  fs::path key_file = dir / "server.key";
  fs::path cert_file = dir / "server.cert";
  // The trust root is generated only once; later runs read it back.
  if (!fs::exists(root_file)) {
    auto root = signal::PrivateKey::generate();
    write_new(root_file, root.serialize().view());
  }
  auto root_bytes = crypto::SecretBytes(read_all(root_file));
  auto root = signal::PrivateKey::deserialize(root_bytes.view());
  // The key and certificate are made as a pair: if either is missing, both are removed and remade.
  if (!fs::exists(key_file) || !fs::exists(cert_file)) {
    std::error_code ec;
    fs::remove(key_file, ec);
    fs::remove(cert_file, ec);
    auto server_key = signal::PrivateKey::generate();
    uint32_t key_id = 0;
    do {
      uint8_t b[4];
      crypto::random_bytes(b);
      // Four random bytes form a big-endian number with the top bit masked off, so the id ranges
      // over 1 to 2^31-1. The loop redraws 0 and the revoked id.
      key_id =
          (uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]) & 0x7fffffff;
    } while (key_id == signal::kRevokedServerCertificateId || key_id == 0);
    auto cert = signal::ServerCertificate::issue(key_id, server_key.public_key(), root);
    write_new(key_file, server_key.serialize().view());
    // The key is written before the certificate, both with O_EXCL after the removals above.
    write_new(cert_file, cert.serialized());
  }
  auto key_bytes = crypto::SecretBytes(read_all(key_file));
  auto server_key = signal::PrivateKey::deserialize(key_bytes.view());
  auto cert = signal::ServerCertificate::deserialize(read_all(cert_file));
  // Refuses to start when the certificate is not signed by the trust root or names a different key
  // than server.key.
  if (!cert.validate(root.public_key()) || !(cert.key() == server_key.public_key())) {
    throw std::runtime_error("server: the server certificate in " + dir.string() +
                             " does not match its keys");
  }
  return std::make_unique<SignalIssuer>(root.public_key(), std::move(cert), std::move(server_key));
}

}  // namespace tl::server
