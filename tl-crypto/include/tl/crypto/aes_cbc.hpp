#pragma once
// AES-256-CBC with PKCS#7 padding.

#include <optional>

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

constexpr size_t kAesCbcKeySize = 32;
constexpr size_t kAesCbcIvSize = 16;

// Throws std::invalid_argument for a wrong key or IV size.
Bytes aes256cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext);

// Nothing for a length that is not a positive multiple of 16 or for bad padding. Authenticate
// the ciphertext before calling this.
std::optional<Bytes> aes256cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext);

}  // namespace tl::crypto
