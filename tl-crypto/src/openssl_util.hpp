#pragma once
// Small RAII holders and error helpers around OpenSSL objects (internal to tl-crypto).

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tl::crypto::detail {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const noexcept { EVP_MAC_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};

using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// An OpenSSL call that cannot fail on valid input failed: a broken library, not bad data.
[[noreturn]] void openssl_failure(const char* what);

inline void ensure(int ok, const char* what) {
  if (ok != 1) openssl_failure(what);
}

// A caller passed an argument of the wrong size: a programming error.
[[noreturn]] inline void bad_argument(const std::string& what) {
  throw std::invalid_argument("crypto: " + what);
}

// Algorithms fetched once per process (explicit fetches avoid a provider lookup per call).
const EVP_MD* md_sha256();
const EVP_MD* md_sha512();
const EVP_MD* md_sha3_256();
const EVP_MD* md_sha3_512();
const EVP_MD* md_shake128();
const EVP_MD* md_shake256();
const EVP_CIPHER* cipher_aes256gcm();
const EVP_CIPHER* cipher_aes256cbc();
const EVP_CIPHER* cipher_aes256ctr();

}  // namespace tl::crypto::detail
