#pragma once
// The protocol's five stores over one shared key-value handle (one handle per engine call),
// and the engine's own helpers over the same handle. Inside a store operation, a key-value
// failure becomes "invalid state for call to store to succeed: <text>"; the helpers pass the
// key-value error text through unchanged.

#include <string>

#include "tl/signal/stores.hpp"
#include "tl/store/kv.hpp"
#include "tl/store/utf8.hpp"

namespace tl::engine {

class Sessions final : public signal::SessionStore {
 public:
  explicit Sessions(store::Kv& kv) : kv_(kv) {}
  std::optional<crypto::Bytes> load_session(const signal::ProtocolAddress& address) override;
  void store_session(const signal::ProtocolAddress& address, crypto::ByteView record) override;

 private:
  store::Kv& kv_;
};

class PreKeys final : public signal::PreKeyStore {
 public:
  explicit PreKeys(store::Kv& kv) : kv_(kv) {}
  signal::PreKeyRecord get_pre_key(uint32_t id) override;
  void save_pre_key(uint32_t id, const signal::PreKeyRecord& record) override;
  void remove_pre_key(uint32_t id) override;

 private:
  store::Kv& kv_;
};

class SignedPreKeys final : public signal::SignedPreKeyStore {
 public:
  explicit SignedPreKeys(store::Kv& kv) : kv_(kv) {}
  signal::SignedPreKeyRecord get_signed_pre_key(uint32_t id) override;
  void save_signed_pre_key(uint32_t id, const signal::SignedPreKeyRecord& record) override;

 private:
  store::Kv& kv_;
};

class KyberPreKeys final : public signal::KyberPreKeyStore {
 public:
  explicit KyberPreKeys(store::Kv& kv) : kv_(kv) {}
  signal::KyberPreKeyRecord get_kyber_pre_key(uint32_t id) override;
  void save_kyber_pre_key(uint32_t id, const signal::KyberPreKeyRecord& record) override;
  // One-time keys (ids up to 0xEFFFFF) are removed; last-resort keys stay.
  void mark_kyber_pre_key_used(uint32_t id) override;

 private:
  store::Kv& kv_;
};

class Identities final : public signal::IdentityKeyStore {
 public:
  explicit Identities(store::Kv& kv) : kv_(kv) {}
  signal::IdentityKeyPair identity_key_pair() override;
  uint32_t local_registration_id() override;
  std::optional<signal::PublicKey> get_identity(const signal::ProtocolAddress& address) override;
  bool save_identity(const signal::ProtocolAddress& address, const signal::PublicKey& key) override;
  // The own account's other devices must present the own identity key; any other account is
  // trusted here (changes of a peer's key are tracked by markers, not refused).
  bool is_trusted_identity(const signal::ProtocolAddress& address, const signal::PublicKey& key,
                           signal::Direction direction) override;

 private:
  store::Kv& kv_;
};

// All five over one handle.
struct Stores {
  explicit Stores(store::Kv& kv)
      : sessions(kv), pre_keys(kv), signed_pre_keys(kv), kyber_pre_keys(kv), identities(kv) {}
  Sessions sessions;
  PreKeys pre_keys;
  SignedPreKeys signed_pre_keys;
  KyberPreKeys kyber_pre_keys;
  Identities identities;
};

// `id/name` as UTF-8 (invalid sequences replaced by U+FFFD); "self" when absent.
std::string local_name(store::Kv& kv);
// `id/device`; 1 when absent or shorter than 4 bytes.
uint32_t local_device(store::Kv& kv);
// (local name, local device); "bad device id" outside 1 to 127.
signal::ProtocolAddress local_address(store::Kv& kv);
bool has_identity(store::Kv& kv);
bool has_session(store::Kv& kv, std::string_view name, uint32_t device);

// Replaces invalid UTF-8 sequences by U+FFFD (the vault's reading of stored text).
using store::utf8_lossy;

}  // namespace tl::engine
