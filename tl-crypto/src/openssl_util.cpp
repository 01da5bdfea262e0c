/*
 * Looks up each digest and cipher by name in the default library context on its first use and
 * keeps the pointer in a function-local static. It also turns OpenSSL errors into exceptions. The
 * static initialisers run once per process, even when first calls race. If a fetch fails,
 * openssl_failure throws out of the initialiser, so the static stays uninitialised and the next
 * call tries the lookup again.
 */
#include "openssl_util.hpp"

#include <openssl/err.h>

namespace tl::crypto::detail {
namespace {

// Null for the library context and property query selects the defaults; a null result means no
// provider offers the algorithm, and the error names it.
const EVP_MD* fetch_md(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) openssl_failure(name);
  return md;  // kept for the life of the process
}

const EVP_CIPHER* fetch_cipher(const char* name) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (c == nullptr) openssl_failure(name);
  return c;
}

}  // namespace

// Only the oldest queued error code goes into the message. The whole queue is then cleared so
// stale entries cannot show up in a later report. With an empty queue the message carries just the
// operation name.
void openssl_failure(const char* what) {
  const unsigned long code = ERR_get_error();
  char reason[256] = "";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error(std::string("crypto: OpenSSL failed in ") + what +
                           (code != 0 ? std::string(": ") + reason : std::string()));
}

const EVP_MD* md_sha256() {
  static const EVP_MD* md = fetch_md("SHA2-256");
  return md;
}
const EVP_MD* md_sha512() {
  static const EVP_MD* md = fetch_md("SHA2-512");
  return md;
}
const EVP_MD* md_sha3_256() {
  static const EVP_MD* md = fetch_md("SHA3-256");
  return md;
}
const EVP_MD* md_sha3_512() {
  static const EVP_MD* md = fetch_md("SHA3-512");
  return md;
}
const EVP_MD* md_shake128() {
  static const EVP_MD* md = fetch_md("SHAKE-128");
  return md;
}
const EVP_MD* md_shake256() {
  static const EVP_MD* md = fetch_md("SHAKE-256");
  return md;
}
const EVP_CIPHER* cipher_aes256gcm() {
  static const EVP_CIPHER* c = fetch_cipher("AES-256-GCM");
  return c;
}
const EVP_CIPHER* cipher_aes256cbc() {
  static const EVP_CIPHER* c = fetch_cipher("AES-256-CBC");
  return c;
}
const EVP_CIPHER* cipher_aes256ctr() {
  static const EVP_CIPHER* c = fetch_cipher("AES-256-CTR");
  return c;
}

}  // namespace tl::crypto::detail
