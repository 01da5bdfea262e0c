#pragma once
// Types shared by the key encapsulation mechanisms (Kyber-1024, ML-KEM-768).

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

constexpr size_t kKemSharedSecretSize = 32;

struct KemKeyPair {
  Bytes public_key;
  SecretBytes secret_key;
};

struct KemEncapsulation {
  Bytes ciphertext;
  SecretBytes shared_secret;  // 32 bytes
};

}  // namespace tl::crypto
