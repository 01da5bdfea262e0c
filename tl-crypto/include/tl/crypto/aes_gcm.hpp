#pragma once
// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the ciphertext.

#include <optional>

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

constexpr size_t kAesGcmKeySize = 32;
constexpr size_t kAesGcmNonceSize = 12;
constexpr size_t kAesGcmTagSize = 16;

// Returns ciphertext || tag. Throws std::invalid_argument for a wrong key or nonce size.
Bytes aes256gcm_seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad = {});

// Nothing if the tag does not verify or `sealed` is shorter than a tag.
std::optional<Bytes> aes256gcm_open(ByteView key, ByteView nonce, ByteView sealed,
                                    ByteView aad = {});

}  // namespace tl::crypto
