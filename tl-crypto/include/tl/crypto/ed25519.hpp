#pragma once
// Ed25519 signature verification (RFC 8032), used for signed update manifests.

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

constexpr size_t kEd25519PublicKeySize = 32;
constexpr size_t kEd25519SignatureSize = 64;

// False for wrong sizes, non-canonical encodings, small-order keys or a bad signature.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);

}  // namespace tl::crypto
