#pragma once
// HKDF-SHA256 (RFC 5869).

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

constexpr size_t kHkdfSha256MaxLength = 255 * 32;

// Extract-then-expand. An empty salt means "no salt" (HashLen zero bytes, as RFC 5869 says).
// Throws std::invalid_argument for a length above kHkdfSha256MaxLength.
SecretBytes hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, size_t length);

}  // namespace tl::crypto
