#pragma once
// ML-KEM-768 (FIPS 203), plus the split ("incremental") form the post-quantum ratchet uses:
// the encapsulation key travels as a 64-byte header rho || SHA3-256(ek) and the 1152-byte
// vector ByteEncode12(t̂); the ciphertext as ct1 (960 bytes, needs only the header) and ct2
// (128 bytes, needs the vector). ct1 || ct2 is the ordinary ciphertext.

#include <optional>

#include "tl/crypto/kem.hpp"

namespace tl::crypto {

constexpr size_t kMlKem768PublicKeySize = 1184;
constexpr size_t kMlKem768SecretKeySize = 2400;
constexpr size_t kMlKem768CiphertextSize = 1088;
constexpr size_t kMlKem768SharedSecretSize = 32;
constexpr size_t kMlKem768HeaderSize = 64;
constexpr size_t kMlKem768KeyVectorSize = 1152;
constexpr size_t kMlKem768Ciphertext1Size = 960;
constexpr size_t kMlKem768Ciphertext2Size = 128;
constexpr size_t kMlKem768EncapsulationStateSize = 96;

// Draws 64 random bytes: d || z.
KemKeyPair ml_kem768_generate();

// The FIPS 203 encapsulation key check: right size and every coefficient below q.
bool ml_kem768_public_key_is_valid(ByteView public_key);

// Draws 32 random bytes (m). Throws std::invalid_argument for a key that is not valid.
KemEncapsulation ml_kem768_encapsulate(ByteView public_key);

// Nothing for wrong sizes or a secret key whose embedded hash of ek does not match (the
// FIPS 203 decapsulation input check). A ciphertext that fails re-encryption yields the
// implicit-rejection secret J(z || c), in constant time.
std::optional<SecretBytes> ml_kem768_decapsulate(ByteView secret_key, ByteView ciphertext);

// Deterministic forms for test vectors: `seed` is d || z (64 bytes), `m` 32 bytes.
KemKeyPair ml_kem768_generate_from_seed(ByteView seed);
KemEncapsulation ml_kem768_encapsulate_with(ByteView public_key, ByteView m);

// --- Split form ---

struct MlKem768SplitKey {
  Bytes header;      // rho || SHA3-256(ek), 64 bytes
  Bytes key_vector;  // ByteEncode12(t̂), 1152 bytes
};

// Throws std::invalid_argument for a key that is not 1184 bytes.
MlKem768SplitKey ml_kem768_split_public_key(ByteView public_key);

// The full key again; nothing if the sizes are wrong, the vector does not hash to the value in
// the header, or a coefficient is not below q.
std::optional<Bytes> ml_kem768_join_public_key(ByteView header, ByteView key_vector);

struct MlKem768Encapsulation1 {
  Bytes ciphertext1;          // 960 bytes
  SecretBytes shared_secret;  // 32 bytes, final already
  SecretBytes state;          // 96 bytes (m || header), input to ml_kem768_encapsulate2
};

// First half of an encapsulation, from the header alone. Draws 32 random bytes (m). Nothing
// for a header that is not 64 bytes.
std::optional<MlKem768Encapsulation1> ml_kem768_encapsulate1(ByteView header);
std::optional<MlKem768Encapsulation1> ml_kem768_encapsulate1_with(ByteView header, ByteView m);

// Second half: ct2 from the state and the key vector. Nothing if the state is not 96 bytes or
// the vector does not match the header the state was made for (hash or coefficient check).
std::optional<Bytes> ml_kem768_encapsulate2(ByteView state, ByteView key_vector);

}  // namespace tl::crypto
