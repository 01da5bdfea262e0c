#pragma once
// AES-256 in counter mode. The 16-byte counter block carries a 32-bit big-endian block counter
// in its last 4 bytes, which wraps without touching the first 12 bytes.

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

constexpr size_t kAesCtrKeySize = 32;
constexpr size_t kAesCtrIvSize = 16;

// Encrypts or decrypts (the same operation). Throws std::invalid_argument for wrong sizes.
Bytes aes256ctr(ByteView key, ByteView iv16, ByteView data);

}  // namespace tl::crypto
