/*
 * Maps a Curve25519 Montgomery u-coordinate to the Edwards y-coordinate with OpenSSL big numbers.
 * Each BIGNUM and the context are owned by unique_ptrs, so every early return frees them.
 */
#include <openssl/bn.h>

#include <memory>

#include "edwards_util.hpp"
#include "openssl_util.hpp"

namespace tl::crypto::detail {

std::optional<std::array<uint8_t, 32>> montgomery_to_edwards_y(ByteView u_bytes) {
  using Point = std::array<uint8_t, 32>;
  if (u_bytes.size() != 32) return std::nullopt;
  struct BnFree {
    void operator()(BIGNUM* b) const noexcept { BN_free(b); }
  };
  struct CtxFree {
    void operator()(BN_CTX* c) const noexcept { BN_CTX_free(c); }
  };
  using Bn = std::unique_ptr<BIGNUM, BnFree>;
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  // The input is read little-endian, so a set bit 255 lands at the top of u and makes u exceed p.
  Bn p(BN_new()), u(BN_lebin2bn(u_bytes.data(), static_cast<int>(u_bytes.size()), nullptr));
  Bn num(BN_new()), den(BN_new()), inv(BN_new()), y(BN_new());
  if (!ctx || !p || !u || !num || !den || !inv || !y) detail::openssl_failure("BN_new");
  // p = 2^255 - 19
  detail::ensure(BN_set_word(p.get(), 1), "BN_set_word");
  detail::ensure(BN_lshift(p.get(), p.get(), 255), "BN_lshift");
  detail::ensure(BN_sub_word(p.get(), 19), "BN_sub_word");
  // Encodings at or above p are refused, not reduced, so each u has exactly one accepted encoding.
  if (BN_cmp(u.get(), p.get()) >= 0) return std::nullopt;
  detail::ensure(BN_mod_sub(num.get(), u.get(), BN_value_one(), p.get(), ctx.get()), "BN_mod_sub");
  detail::ensure(BN_mod_add(den.get(), u.get(), BN_value_one(), p.get(), ctx.get()), "BN_mod_add");
  // u + 1 is zero mod p only for u = p - 1, where the map has no value.
  if (BN_is_zero(den.get())) return std::nullopt;
  if (BN_mod_inverse(inv.get(), den.get(), p.get(), ctx.get()) == nullptr) return std::nullopt;
  detail::ensure(BN_mod_mul(y.get(), num.get(), inv.get(), p.get(), ctx.get()), "BN_mod_mul");
  Point out;
  // y < p < 2^255, so it always fits in 32 bytes with the top bit clear.
  if (BN_bn2lebinpad(y.get(), out.data(), static_cast<int>(out.size())) != 32) {
    detail::openssl_failure("BN_bn2lebinpad");
  }
  return out;
}

}  // namespace tl::crypto::detail
