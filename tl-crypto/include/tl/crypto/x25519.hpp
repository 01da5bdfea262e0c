#pragma once
// X25519 Diffie-Hellman (RFC 7748) on Curve25519.

#include <optional>

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

constexpr size_t kX25519KeySize = 32;
constexpr size_t kX25519SharedSize = 32;

struct X25519KeyPair {
  SecretBytes private_key;  // 32 bytes, already clamped
  Bytes public_key;         // 32 bytes, the Montgomery u-coordinate
};

X25519KeyPair x25519_generate();

// Throws std::invalid_argument for a private key that is not 32 bytes.
Bytes x25519_public_from_private(ByteView private_key);

// True when the key is the canonical encoding (u < p) of a point in the prime-order subgroup:
// on the curve (not its twist) and free of small-order components. Every honestly generated
// key passes; use it to refuse malformed peer keys (e.g. an incoming base key).
bool x25519_public_key_is_canonical(ByteView public_key);

// Nothing when the shared secret is all zeros (a small-order public key) or the public key is
// not 32 bytes. Throws std::invalid_argument for a private key that is not 32 bytes.
std::optional<SecretBytes> x25519_agree(ByteView private_key, ByteView public_key);

}  // namespace tl::crypto
