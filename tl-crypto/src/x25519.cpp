/*
 * X25519 key generation, public-key derivation, point checking and key agreement on top of
 * libsodium, which each entry point initialises first. A private key of the wrong size throws. A
 * malformed public key gives an empty result or false instead.
 */
#include "tl/crypto/x25519.hpp"

#include <sodium.h>

#include "edwards_util.hpp"
#include "openssl_util.hpp"
#include "sodium_init.hpp"
#include "tl/crypto/random.hpp"

namespace tl::crypto {
namespace {

void check_private(ByteView private_key) {
  if (private_key.size() != kX25519KeySize)
    detail::bad_argument("X25519 private key must be 32 bytes");
}

}  // namespace

X25519KeyPair x25519_generate() {
  detail::ensure_sodium();
  X25519KeyPair pair{random_secret(kX25519KeySize), Bytes(kX25519KeySize)};
  // Clamps the random scalar by clearing the low three bits and the top bit and setting bit 254,
  // so the stored private key is already in the form X25519 multiplies by.
  pair.private_key[0] &= 248;
  pair.private_key[31] &= 127;
  pair.private_key[31] |= 64;
  crypto_scalarmult_base(pair.public_key.data(), pair.private_key.data());
  return pair;
}

Bytes x25519_public_from_private(ByteView private_key) {
  check_private(private_key);
  detail::ensure_sodium();
  Bytes pub(kX25519KeySize);
  crypto_scalarmult_base(pub.data(), private_key.data());  // clamps a copy of the scalar
  return pub;
}

bool x25519_public_key_is_canonical(ByteView public_key) {
  // A key counts as canonical only if it has an Edwards y form and libsodium accepts that encoding
  // as a valid point.
  const auto y = detail::montgomery_to_edwards_y(public_key);
  if (!y) return false;
  detail::ensure_sodium();
  return crypto_core_ed25519_is_valid_point(y->data()) == 1;
}

std::optional<SecretBytes> x25519_agree(ByteView private_key, ByteView public_key) {
  check_private(private_key);
  // A peer key of the wrong size is bad data rather than a caller's mistake, so it returns nullopt
  // instead of throwing.
  if (public_key.size() != kX25519KeySize) return std::nullopt;
  detail::ensure_sodium();
  SecretBytes shared(kX25519SharedSize);
  // libsodium reports an all-zero result as failure.
  if (crypto_scalarmult(shared.data(), private_key.data(), public_key.data()) != 0)
    return std::nullopt;
  return shared;
}

}  // namespace tl::crypto
