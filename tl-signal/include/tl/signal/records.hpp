#pragma once
// Pre-key records in the reference library's storage layouts: PreKeyRecordStructure for
// one-time pre-keys, SignedPreKeyRecordStructure for signed pre-keys and, with Kyber keys in
// the key fields, for Kyber pre-keys. Parsers throw SignalError on anything malformed.

#include <cstdint>

#include "tl/crypto/bytes.hpp"
#include "tl/signal/kem.hpp"
#include "tl/signal/keys.hpp"

namespace tl::signal {

// Milliseconds since the Unix epoch by the system clock.
uint64_t now_millis();

class PreKeyRecord {
 public:
  PreKeyRecord(uint32_t id, KeyPair key_pair) : id_(id), key_pair_(std::move(key_pair)) {}
  static PreKeyRecord deserialize(crypto::ByteView bytes);
  crypto::SecretBytes serialize() const;

  uint32_t id() const noexcept { return id_; }
  const KeyPair& key_pair() const noexcept { return key_pair_; }

 private:
  uint32_t id_;
  KeyPair key_pair_;
};

class SignedPreKeyRecord {
 public:
  SignedPreKeyRecord(uint32_t id, uint64_t timestamp, KeyPair key_pair, crypto::Bytes signature)
      : id_(id),
        timestamp_(timestamp),
        key_pair_(std::move(key_pair)),
        signature_(std::move(signature)) {}
  // A fresh key pair, signed by `identity` over its 33-byte serialized public key.
  static SignedPreKeyRecord generate(uint32_t id, uint64_t timestamp, const PrivateKey& identity);
  static SignedPreKeyRecord deserialize(crypto::ByteView bytes);
  crypto::SecretBytes serialize() const;

  uint32_t id() const noexcept { return id_; }
  uint64_t timestamp() const noexcept { return timestamp_; }
  const KeyPair& key_pair() const noexcept { return key_pair_; }
  const crypto::Bytes& signature() const noexcept { return signature_; }

 private:
  uint32_t id_;
  uint64_t timestamp_;
  KeyPair key_pair_;
  crypto::Bytes signature_;
};

class KyberPreKeyRecord {
 public:
  KyberPreKeyRecord(uint32_t id, uint64_t timestamp, KemKeyPair key_pair, crypto::Bytes signature)
      : id_(id),
        timestamp_(timestamp),
        key_pair_(std::move(key_pair)),
        signature_(std::move(signature)) {}
  // A fresh Kyber-1024 key pair stamped now, signed by `identity` over its 1569-byte public key.
  static KyberPreKeyRecord generate(uint32_t id, const PrivateKey& identity);
  static KyberPreKeyRecord deserialize(crypto::ByteView bytes);
  crypto::SecretBytes serialize() const;

  uint32_t id() const noexcept { return id_; }
  uint64_t timestamp() const noexcept { return timestamp_; }
  const KemKeyPair& key_pair() const noexcept { return key_pair_; }
  const crypto::Bytes& signature() const noexcept { return signature_; }

 private:
  uint32_t id_;
  uint64_t timestamp_;
  KemKeyPair key_pair_;
  crypto::Bytes signature_;
};

}  // namespace tl::signal
