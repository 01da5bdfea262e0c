#pragma once
// XEdDSA signatures with Curve25519 (X25519) keys, in the form the Signal protocol uses: the
// sign bit of the signer's Edwards public key travels in bit 7 of the last signature byte.

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

constexpr size_t kXeddsaSignatureSize = 64;

// Signs with a 32-byte Curve25519 private key; each signature uses 64 fresh random bytes.
// Throws std::invalid_argument for a private key that is not 32 bytes.
Bytes xeddsa_sign(ByteView private_key, ByteView message);

// Verifies against a 32-byte Curve25519 public key (u-coordinate). Accepts signatures carrying
// the sign bit and those made by the plain XEdDSA rule (sign bit forced to zero). False for any
// malformed input.
bool xeddsa_verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace tl::crypto
