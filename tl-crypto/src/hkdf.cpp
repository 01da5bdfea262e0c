/*
 * Derives key material with OpenSSL's HKDF over SHA-256, writing it into a SecretBytes buffer. The
 * HKDF algorithm handle is fetched once and reused for every call.
 */
#include "tl/crypto/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <memory>

#include "openssl_util.hpp"

namespace tl::crypto {
namespace {

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const noexcept { EVP_KDF_CTX_free(c); }
};

EVP_KDF* hkdf_algorithm() {
  // Fetched on first use and never freed, so the same handle serves all later contexts.
  static EVP_KDF* kdf = [] {
    EVP_KDF* k = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (k == nullptr) detail::openssl_failure("EVP_KDF_fetch");
    return k;
  }();
  return kdf;
}

// OSSL_PARAM wants non-const pointers; OpenSSL only reads through them.
void* ptr(ByteView v) {
  static uint8_t empty = 0;
  return v.empty() ? &empty : const_cast<uint8_t*>(v.data());
}

}  // namespace

SecretBytes hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, size_t length) {
  // The cap is checked before anything is allocated. A length of 0 then returns an empty result
  // without a context.
  if (length > kHkdfSha256MaxLength) detail::bad_argument("HKDF output too long");
  SecretBytes out(length);
  if (length == 0) return out;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdf_algorithm()));
  if (!ctx) detail::openssl_failure("EVP_KDF_CTX_new");
  char digest[] = "SHA2-256";
  // Five slots: digest, key, optional salt, info and the end marker.
  OSSL_PARAM params[5];
  size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ptr(ikm), ikm.size());
  // An empty salt is left out, so HKDF uses its default salt.
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, ptr(salt), salt.size());
  }
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, ptr(info), info.size());
  params[n] = OSSL_PARAM_construct_end();
  detail::ensure(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params), "EVP_KDF_derive");
  return out;
}

}  // namespace tl::crypto
