/*
 * Computes HMAC-SHA256 either in one call, through the HMAC function, or in a streaming HmacSha256
 * built on an EVP_MAC context. The streaming object takes its key once, at construction. After
 * that, update feeds data, and finish returns the tag and resets the context with the same key, so
 * one object can tag several messages in turn.
 */
#include "tl/crypto/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/hmac.h>

#include "openssl_util.hpp"

namespace tl::crypto {
namespace {

using detail::ensure;

// Fetched once on first use and kept for every later context.
EVP_MAC* hmac_algorithm() {
  static EVP_MAC* mac = [] {
    EVP_MAC* m = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (m == nullptr) detail::openssl_failure("EVP_MAC_fetch");
    return m;
  }();
  return mac;
}

void init(EVP_MAC_CTX* ctx, ByteView key) {
  char digest[] = "SHA2-256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // OpenSSL refuses a null key pointer even for an empty key.
  static const uint8_t empty = 0;
  ensure(EVP_MAC_init(ctx, key.empty() ? &empty : key.data(), key.size(), params), "EVP_MAC_init");
}

}  // namespace

Bytes hmac_sha256(ByteView key, ByteView data) {
  Bytes out(kHmacSha256Size);
  unsigned int len = 0;
  // An empty key or empty data may carry a null pointer, so either falls back to a static byte
  // with its length left at 0.
  static const uint8_t empty = 0;
  if (HMAC(EVP_sha256(), key.empty() ? &empty : key.data(), static_cast<int>(key.size()),
           data.empty() ? &empty : data.data(), data.size(), out.data(), &len) == nullptr) {
    detail::openssl_failure("HMAC");
  }
  return out;
}

struct HmacSha256::State {
  detail::MacCtx ctx;
};

// The new context is checked for null before init fixes its digest and key.
HmacSha256::HmacSha256(ByteView key)
    : state_(new State{detail::MacCtx(EVP_MAC_CTX_new(hmac_algorithm()))}) {
  if (!state_->ctx) detail::openssl_failure("EVP_MAC_CTX_new");
  init(state_->ctx.get(), key);
}
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;
HmacSha256::~HmacSha256() = default;

void HmacSha256::update(ByteView data) {
  ensure(EVP_MAC_update(state_->ctx.get(), data.data(), data.size()), "EVP_MAC_update");
}

Bytes HmacSha256::finish() {
  Bytes out(kHmacSha256Size);
  size_t len = 0;
  ensure(EVP_MAC_final(state_->ctx.get(), out.data(), &len, out.size()), "EVP_MAC_final");
  // Re-initialising with a null key keeps the key already set.
  ensure(EVP_MAC_init(state_->ctx.get(), nullptr, 0, nullptr), "EVP_MAC_init");
  return out;
}

}  // namespace tl::crypto
