#pragma once
// The storage interfaces the protocol needs. Implementations decide where records live; every
// operation completes before it returns and reports failures by throwing SignalError.

#include <cstdint>
#include <optional>

#include "tl/crypto/bytes.hpp"
#include "tl/signal/address.hpp"
#include "tl/signal/keys.hpp"
#include "tl/signal/records.hpp"

namespace tl::signal {

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // The serialized session record of `address`, or nothing.
  virtual std::optional<crypto::Bytes> load_session(const ProtocolAddress& address) = 0;
  virtual void store_session(const ProtocolAddress& address, crypto::ByteView record) = 0;
};

class PreKeyStore {
 public:
  virtual ~PreKeyStore() = default;
  // Throws SignalError("invalid prekey identifier") for an unknown id.
  virtual PreKeyRecord get_pre_key(uint32_t id) = 0;
  virtual void save_pre_key(uint32_t id, const PreKeyRecord& record) = 0;
  virtual void remove_pre_key(uint32_t id) = 0;
};

class SignedPreKeyStore {
 public:
  virtual ~SignedPreKeyStore() = default;
  // Throws SignalError("invalid signed prekey identifier") for an unknown id.
  virtual SignedPreKeyRecord get_signed_pre_key(uint32_t id) = 0;
  virtual void save_signed_pre_key(uint32_t id, const SignedPreKeyRecord& record) = 0;
};

class KyberPreKeyStore {
 public:
  virtual ~KyberPreKeyStore() = default;
  // Throws SignalError("invalid Kyber prekey identifier") for an unknown id.
  virtual KyberPreKeyRecord get_kyber_pre_key(uint32_t id) = 0;
  virtual void save_kyber_pre_key(uint32_t id, const KyberPreKeyRecord& record) = 0;
  virtual void mark_kyber_pre_key_used(uint32_t id) = 0;
};

enum class Direction { sending, receiving };

class IdentityKeyStore {
 public:
  virtual ~IdentityKeyStore() = default;
  virtual IdentityKeyPair identity_key_pair() = 0;
  virtual uint32_t local_registration_id() = 0;
  virtual std::optional<PublicKey> get_identity(const ProtocolAddress& address) = 0;
  // Stores `key` as the identity of the address's account; true when it replaced another key.
  virtual bool save_identity(const ProtocolAddress& address, const PublicKey& key) = 0;
  virtual bool is_trusted_identity(const ProtocolAddress& address, const PublicKey& key,
                                   Direction direction) = 0;
};

}  // namespace tl::signal
