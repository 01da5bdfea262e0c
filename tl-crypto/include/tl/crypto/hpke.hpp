#pragma once
// HPKE (RFC 9180) in base mode with DHKEM(X25519, HKDF-SHA256), HKDF-SHA256 and AES-256-GCM:
// single-shot seal and open (one message per encapsulation, sequence number 0).

#include <optional>

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

constexpr size_t kHpkeEncapsulatedKeySize = 32;

struct HpkeSealed {
  Bytes encapsulated_key;  // enc, 32 bytes
  Bytes ciphertext;        // AES-256-GCM output with its 16-byte tag
};

// Draws a fresh ephemeral key. Throws std::invalid_argument for a recipient key that is not
// 32 bytes or has small order.
HpkeSealed hpke_seal(ByteView recipient_public, ByteView info, ByteView aad, ByteView plaintext);

// Nothing if enc is malformed or the ciphertext does not authenticate. Throws
// std::invalid_argument for a private key that is not 32 bytes.
std::optional<Bytes> hpke_open(ByteView recipient_private, ByteView encapsulated_key, ByteView info,
                               ByteView aad, ByteView ciphertext);

}  // namespace tl::crypto
