#include "tl/crypto/xeddsa.hpp"

#include <sodium.h>
#include <algorithm>

#include <array>
#include <optional>

#include "edwards_util.hpp"
#include "openssl_util.hpp"
#include "sodium_init.hpp"
#include "tl/crypto/random.hpp"
#include "xeddsa_internal.hpp"

namespace tl::crypto {
namespace {

using Scalar = std::array<uint8_t, 32>;
using Point = std::array<uint8_t, 32>;

// Wipes a fixed-size secret array when leaving scope.
template <typename T>
struct Wiped {
  T value{};
  ~Wiped() { wipe(value.data(), value.size()); }
};

// x = SHA-512(parts...) mod L.
template <typename... Parts>
Scalar hash_to_scalar(const Parts&... parts) {
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  (crypto_hash_sha512_update(&st, parts.data(), parts.size()), ...);
  Wiped<std::array<uint8_t, 64>> digest;
  crypto_hash_sha512_final(&st, digest.value.data());
  wipe(&st, sizeof st);
  Scalar out;
  crypto_core_ed25519_scalar_reduce(out.data(), digest.value.data());
  return out;
}

const Point kIdentity = {1};

}  // namespace

namespace detail {

Bytes xeddsa_sign_with(ByteView private_key, ByteView message, ByteView random64, XeddsaRule rule) {
  if (private_key.size() != 32) bad_argument("XEdDSA private key must be 32 bytes");
  if (random64.size() != 64) bad_argument("XEdDSA signing randomness must be 64 bytes");
  ensure_sodium();
  Wiped<std::array<uint8_t, 64>> wide;  // k || 0^32, reduced to a = k mod L
  std::copy(private_key.begin(), private_key.end(), wide.value.begin());
  wide.value[0] &= 248;
  wide.value[31] &= 127;
  wide.value[31] |= 64;
  const ByteView k(wide.value.data(), 32);
  Wiped<Scalar> a;
  crypto_core_ed25519_scalar_reduce(a.value.data(), wide.value.data());
  Point A;
  if (crypto_scalarmult_ed25519_base_noclamp(A.data(), a.value.data()) != 0) {
    openssl_failure("XEdDSA public key");  // impossible for a clamped scalar
  }
  const uint8_t sign_bit = A[31] & 0x80;
  if (rule == XeddsaRule::kPlain && sign_bit != 0) {
    crypto_core_ed25519_scalar_negate(a.value.data(), a.value.data());
    A[31] &= 0x7f;  // -A has the same y and the opposite sign of x
  }

  std::array<uint8_t, 32> prefix;
  prefix.fill(0xff);
  prefix[0] = 0xfe;
  Wiped<Scalar> r;
  r.value = hash_to_scalar(prefix, k, message, random64);
  Point R;
  if (crypto_scalarmult_ed25519_base_noclamp(R.data(), r.value.data()) != 0) R = kIdentity;
  const Scalar h = hash_to_scalar(R, A, message);
  Wiped<Scalar> s;
  crypto_core_ed25519_scalar_mul(s.value.data(), h.data(), a.value.data());
  crypto_core_ed25519_scalar_add(s.value.data(), s.value.data(), r.value.data());

  Bytes sig(kXeddsaSignatureSize);
  std::copy(R.begin(), R.end(), sig.begin());
  std::copy(s.value.begin(), s.value.end(), sig.begin() + 32);
  if (rule == XeddsaRule::kSignBitInSignature) sig[63] |= sign_bit;
  return sig;
}

}  // namespace detail

Bytes xeddsa_sign(ByteView private_key, ByteView message) {
  Wiped<std::array<uint8_t, 64>> z;
  random_bytes(z.value);
  return detail::xeddsa_sign_with(private_key, message, z.value,
                                  detail::XeddsaRule::kSignBitInSignature);
}

bool xeddsa_verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != 32 || signature.size() != kXeddsaSignatureSize) return false;
  detail::ensure_sodium();
  const auto y = detail::montgomery_to_edwards_y(public_key);
  if (!y) return false;
  // The Edwards key with the sign bit the signer carried in bit 511.
  Point A = *y;
  A[31] |= signature[63] & 0x80;
  std::array<uint8_t, kXeddsaSignatureSize> sig;
  std::copy(signature.begin(), signature.end(), sig.begin());
  sig[63] &= 0x7f;
  if ((sig[63] & 0xe0) != 0) return false;
  // What remains is the Ed25519 equation R == s·B - h·A with h = SHA-512(R || A || M). The
  // Ed25519 verifier also insists on s < L and refuses small-order R and A, which no honestly
  // made signature or key runs into.
  static const uint8_t empty = 0;
  return crypto_sign_ed25519_verify_detached(sig.data(), message.empty() ? &empty : message.data(),
                                             message.size(), A.data()) == 0;
}

}  // namespace tl::crypto
