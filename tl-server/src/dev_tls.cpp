/*
 * Makes a local test certificate chain for development: a self-signed P-256 CA and a localhost
 * leaf it signs, written as PEM files under the data directory. ensure_dev_tls reuses the files
 * when all three are present. Otherwise it builds a fresh CA and leaf, and because each write
 * removes the old file first, a partial set is fully replaced. Keys are written with mode 0600,
 * certificates with 0644.
 */
#include "tl/server/dev_tls.hpp"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tl::server {

namespace fs = std::filesystem;

namespace {

// One deleter per OpenSSL or stdio type, so unique_ptr frees each with the right call.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(FILE* p) const { std::fclose(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("dev-tls: " + what);
}

Key new_key() {
  Key k(EVP_EC_gen("P-256"));
  if (!k) fail("cannot make a key");
  return k;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are set so the "hash" and "keyid" extension values can be computed from
  // them.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_cert(EVP_PKEY* key, const char* cn, long days, X509* issuer, EVP_PKEY* issuer_key) {
  Cert c(X509_new());
  if (!c) fail("out of memory");
  // Version field 2 means an X.509 v3 certificate, which extensions need.
  X509_set_version(c.get(), 2);
  std::unique_ptr<BIGNUM, Free> serial(BN_new());
  // 120 random bits, well below the 20-octet limit for serial numbers.
  BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(c.get()));
  // Valid from an hour back, to tolerate clock skew.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), days * 86400);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // With no issuer the certificate names itself as issuer and becomes the CA; it is signed with
  // key when issuer_key is null.
  X509* signer = issuer ? issuer : c.get();
  X509_set_issuer_name(c.get(), X509_get_subject_name(signer));
  add_ext(c.get(), signer, NID_subject_key_identifier, "hash");
  if (!issuer) {
    // The CA may sign only end certificates (pathlen 0).
    add_ext(c.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    add_ext(c.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(c.get(), signer, NID_authority_key_identifier, "keyid");
    add_ext(c.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(c.get(), signer, NID_ext_key_usage, "serverAuth");
    // Makes the leaf valid for localhost over IPv4 and IPv6.
    add_ext(c.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  }
  if (X509_sign(c.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) fail("cannot sign");
  return c;
}

// Removes any old file, then creates with O_EXCL so the given mode applies to a fresh file.
std::unique_ptr<FILE, Free> create(const fs::path& path, mode_t mode) {
  std::error_code ec;
  fs::remove(path, ec);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) fail("cannot write " + path.string());
  FILE* f = ::fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    fail("cannot write " + path.string());
  }
  return std::unique_ptr<FILE, Free>(f);
}

void write_key(const fs::path& path, EVP_PKEY* key) {
  auto f = create(path, 0600);
  if (!PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
    fail("cannot write a key");
}

void write_cert(const fs::path& path, X509* cert) {
  auto f = create(path, 0644);
  if (!PEM_write_X509(f.get(), cert)) fail("cannot write a certificate");
}

}  // namespace

TlsFiles ensure_dev_tls(const fs::path& data_dir) {
  TlsFiles files{data_dir / "dev-tls" / "cert.pem", data_dir / "dev-tls" / "key.pem",
                 data_dir / "dev-ca.pem"};
  // All three present means reuse; the CA key is not among the files checked.
  if (fs::exists(files.cert) && fs::exists(files.key) && fs::exists(files.ca)) return files;
  fs::create_directories(data_dir / "dev-tls");
  fs::permissions(data_dir / "dev-tls", fs::perms::owner_all, fs::perm_options::replace);
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "Tessaline local test CA", 3650, nullptr, nullptr);
  Key leaf_key = new_key();
  Cert leaf = new_cert(leaf_key.get(), "localhost", 365, ca.get(), ca_key.get());
  // The CA key is kept beside the leaf; only the leaf paths and the CA certificate are returned.
  write_key(data_dir / "dev-tls" / "ca-key.pem", ca_key.get());
  write_key(files.key, leaf_key.get());
  write_cert(files.cert, leaf.get());
  write_cert(files.ca, ca.get());
  return files;
}

}  // namespace tl::server
