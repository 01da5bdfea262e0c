/*
 * Wraps OpenSSL digests: one-shot SHA-2 and SHA-3 hashes, SHAKE output of any length, and a
 * streaming Hasher whose OpenSSL state sits behind a pointer. A Hasher is built for one algorithm
 * and fed with update. Then finish returns the digest and re-initialises the context, so the same
 * object can start on the next message at once.
 */
#include "tl/crypto/hash.hpp"

#include "openssl_util.hpp"

namespace tl::crypto {
namespace {

using detail::ensure;

Bytes digest(const EVP_MD* md, ByteView data) {
  // The length comes from the digest, e.g. 32 bytes for SHA-256 and 64 for SHA-512.
  Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int len = 0;
  ensure(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr), "EVP_Digest");
  return out;
}

Bytes xof(const EVP_MD* md, ByteView data, size_t out_len) {
  Bytes out(out_len);
  // A zero output length returns an empty buffer without creating a context.
  if (out_len == 0) return out;
  detail::MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) detail::openssl_failure("EVP_MD_CTX_new");
  ensure(EVP_DigestInit_ex(ctx.get(), md, nullptr), "EVP_DigestInit_ex");
  ensure(EVP_DigestUpdate(ctx.get(), data.data(), data.size()), "EVP_DigestUpdate");
  ensure(EVP_DigestFinalXOF(ctx.get(), out.data(), out.size()), "EVP_DigestFinalXOF");
  return out;
}

// Any value other than 256 selects SHA-512.
const EVP_MD* md_for(int which) {
  return which == 256 ? detail::md_sha256() : detail::md_sha512();
}

}  // namespace

Bytes sha256(ByteView data) {
  return digest(detail::md_sha256(), data);
}
Bytes sha512(ByteView data) {
  return digest(detail::md_sha512(), data);
}
Bytes sha3_256(ByteView data) {
  return digest(detail::md_sha3_256(), data);
}
Bytes sha3_512(ByteView data) {
  return digest(detail::md_sha3_512(), data);
}
Bytes shake128(ByteView data, size_t out_len) {
  return xof(detail::md_shake128(), data, out_len);
}
Bytes shake256(ByteView data, size_t out_len) {
  return xof(detail::md_shake256(), data, out_len);
}

namespace detail {

struct Hasher::State {
  MdCtx ctx;
  const EVP_MD* md;
};

Hasher::Hasher(int which) : state_(new State{MdCtx(EVP_MD_CTX_new()), md_for(which)}) {
  if (!state_->ctx) openssl_failure("EVP_MD_CTX_new");
  ensure(EVP_DigestInit_ex(state_->ctx.get(), state_->md, nullptr), "EVP_DigestInit_ex");
}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(ByteView data) {
  ensure(EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()), "EVP_DigestUpdate");
}

Bytes Hasher::finish() {
  Bytes out(static_cast<size_t>(EVP_MD_get_size(state_->md)));
  unsigned int len = 0;
  ensure(EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len), "EVP_DigestFinal_ex");
  // Restarting the context lets update follow finish directly. Without it, further updates would
  // hit a finalised context.
  ensure(EVP_DigestInit_ex(state_->ctx.get(), state_->md, nullptr), "EVP_DigestInit_ex");
  return out;
}

}  // namespace detail

Sha256::Sha256() : Hasher(256) {}
Sha512::Sha512() : Hasher(512) {}

}  // namespace tl::crypto
