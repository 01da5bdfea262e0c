#pragma once
// Kyber-1024 keys in the protocol's serialized forms: the type byte 0x08 followed by the raw key
// (public 1 + 1568 bytes, secret 1 + 3168 bytes).

#include <cstddef>
#include <cstdint>

#include "tl/crypto/bytes.hpp"

namespace tl::signal {

inline constexpr uint8_t kKyber1024KeyType = 0x08;
inline constexpr size_t kKyber1024PublicSize = 1568;
inline constexpr size_t kKyber1024SecretSize = 3168;
inline constexpr size_t kKemPublicKeySize = 1 + kKyber1024PublicSize;  // 1569
inline constexpr size_t kKemSecretKeySize = 1 + kKyber1024SecretSize;  // 3169

class KemPublicKey {
 public:
  // Throws SignalError for another type byte or length.
  static KemPublicKey deserialize(crypto::ByteView bytes);
  crypto::Bytes serialize() const;  // 1569 bytes
  crypto::ByteView raw() const noexcept { return key_; }

  friend bool operator==(const KemPublicKey& a, const KemPublicKey& b) { return a.key_ == b.key_; }

 private:
  explicit KemPublicKey(crypto::Bytes key) : key_(std::move(key)) {}
  crypto::Bytes key_;  // 1568 bytes, without the type byte
};

class KemSecretKey {
 public:
  // Throws SignalError for another type byte or length.
  static KemSecretKey deserialize(crypto::ByteView bytes);
  crypto::SecretBytes serialize() const;  // 3169 bytes
  crypto::ByteView raw() const noexcept { return key_.view(); }
  KemSecretKey clone() const { return KemSecretKey(key_.clone()); }

 private:
  explicit KemSecretKey(crypto::SecretBytes key) : key_(std::move(key)) {}
  crypto::SecretBytes key_;  // 3168 bytes, without the type byte
};

struct KemKeyPair {
  KemPublicKey public_key;
  KemSecretKey secret_key;

  static KemKeyPair generate();
  KemKeyPair clone() const { return {public_key, secret_key.clone()}; }
};

}  // namespace tl::signal
