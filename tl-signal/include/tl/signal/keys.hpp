#pragma once
// Curve25519 keys in the protocol's serialized forms: a public key is the type byte 0x05
// followed by the 32-byte Montgomery u coordinate (33 bytes); a private key is 32 raw bytes,
// clamped when read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tl/crypto/bytes.hpp"

namespace tl::signal {

inline constexpr uint8_t kDjbKeyType = 0x05;
inline constexpr size_t kCurveKeySize = 32;
inline constexpr size_t kPublicKeySize = 33;
inline constexpr size_t kPrivateKeySize = 32;
inline constexpr size_t kSignatureSize = 64;

class PublicKey {
 public:
  // Reads a serialized public key. Bytes after the first 33 are ignored, as the reference
  // library does. Throws SignalError for an empty input, another type byte or a short key.
  static PublicKey deserialize(crypto::ByteView bytes);
  static PublicKey from_curve_bytes(crypto::ByteView u32);

  crypto::Bytes serialize() const;  // 33 bytes
  crypto::ByteView curve_bytes() const noexcept { return {u_.data(), u_.size()}; }

  // XEdDSA verification of `signature` over `message` with this key.
  bool verify(crypto::ByteView message, crypto::ByteView signature) const;

  friend bool operator==(const PublicKey& a, const PublicKey& b) noexcept { return a.u_ == b.u_; }

 private:
  PublicKey() = default;
  std::array<uint8_t, kCurveKeySize> u_{};
};

class PrivateKey {
 public:
  // Reads 32 raw bytes and clamps them. Throws SignalError for another length.
  static PrivateKey deserialize(crypto::ByteView bytes);
  static PrivateKey generate();

  PrivateKey clone() const { return PrivateKey(k_.clone()); }
  crypto::SecretBytes serialize() const { return k_.clone(); }
  crypto::ByteView bytes() const noexcept { return k_.view(); }

  PublicKey public_key() const;
  // XEdDSA signature (64 bytes) over `message`.
  crypto::Bytes sign(crypto::ByteView message) const;
  // X25519 with `other`; nothing when the result is all zero.
  std::optional<crypto::SecretBytes> agree(const PublicKey& other) const;

 private:
  explicit PrivateKey(crypto::SecretBytes k) : k_(std::move(k)) {}
  crypto::SecretBytes k_;
};

struct KeyPair {
  PublicKey public_key;
  PrivateKey private_key;

  static KeyPair generate();
  static KeyPair from_private(PrivateKey private_key);
  KeyPair clone() const { return {public_key, private_key.clone()}; }
};

// The identity key pair and its storage form (IdentityKeyPairStructure).
class IdentityKeyPair {
 public:
  IdentityKeyPair(PublicKey public_key, PrivateKey private_key)
      : public_key_(public_key), private_key_(std::move(private_key)) {}

  static IdentityKeyPair generate();
  // Throws SignalError for bytes that are not an identity key pair record.
  static IdentityKeyPair deserialize(crypto::ByteView bytes);
  crypto::SecretBytes serialize() const;

  const PublicKey& public_key() const noexcept { return public_key_; }
  const PrivateKey& private_key() const noexcept { return private_key_; }

 private:
  PublicKey public_key_;
  PrivateKey private_key_;
};

}  // namespace tl::signal
