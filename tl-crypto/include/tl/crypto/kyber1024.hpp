#pragma once
// CRYSTALS-Kyber-1024 as submitted in NIST round 3 (version 3.02): the KEM of PQXDH pre-keys
// (key type 0x08). Not FIPS 203 ML-KEM-1024: encapsulation hashes its random message, the
// shared secret is SHAKE256(K' || SHA3-256(c)), and key generation hashes d alone.

#include <optional>

#include "tl/crypto/kem.hpp"

namespace tl::crypto {

constexpr size_t kKyber1024PublicKeySize = 1568;
constexpr size_t kKyber1024SecretKeySize = 3168;
constexpr size_t kKyber1024CiphertextSize = 1568;
constexpr size_t kKyber1024SharedSecretSize = 32;

// Draws 64 random bytes: d, then z.
KemKeyPair kyber1024_generate();

// True for a key of the right size whose coefficients are all below q. Check keys received
// from elsewhere with this before encapsulating to them.
bool kyber1024_public_key_is_valid(ByteView public_key);

// Draws 32 random bytes. Throws std::invalid_argument for a key that is not valid (above).
KemEncapsulation kyber1024_encapsulate(ByteView public_key);

// Nothing only for wrong sizes. A ciphertext that fails the re-encryption check yields the
// implicit-rejection secret derived from z, in constant time.
std::optional<SecretBytes> kyber1024_decapsulate(ByteView secret_key, ByteView ciphertext);

// Deterministic forms for test vectors: `seed` is d || z (64 bytes), `random` the 32-byte m.
KemKeyPair kyber1024_generate_from_seed(ByteView seed);
KemEncapsulation kyber1024_encapsulate_with(ByteView public_key, ByteView random);

}  // namespace tl::crypto
