#pragma once
// PBKDF2 with HMAC-SHA256 (RFC 8018).

#include <cstdint>

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

// Throws std::invalid_argument for zero iterations.
SecretBytes pbkdf2_sha256(ByteView password, ByteView salt, uint32_t iterations, size_t length);

}  // namespace tl::crypto
