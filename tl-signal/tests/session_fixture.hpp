/*
 * In-memory test doubles for the session API: one MemoryStores object fills every store role of a
 * device by keeping records as byte strings in one ordered map under prefixed keys, and a Device
 * pairs it with an address and an identity. Devices publish bundles by saving fresh signed, Kyber
 * and optional one-time pre-keys into their own stores, then call the session functions with those
 * stores. Tests copy contents() before a call and compare afterwards to prove a failure wrote
 * nothing; writes() counts every mutation, including ones that leave the map unchanged.
 */
#pragma once
// In-memory stores and a device that owns them, for session tests. A device can publish a
// bundle, and its whole store can be snapshotted to check that a failed call wrote nothing.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "tl/signal/records.hpp"
#include "tl/signal/session.hpp"
#include "tl/signal/stores.hpp"

namespace tl::signal::testing {

// Every store of one device over one map of named byte values.
class MemoryStores final : public SessionStore,
                           public PreKeyStore,
                           public SignedPreKeyStore,
                           public KyberPreKeyStore,
                           public IdentityKeyStore {
 public:
  using Map = std::map<std::string, crypto::Bytes>;

  // The identity and registration id are fixed for the object's lifetime; everything else lives in
  // values_ or the Kyber set.
  MemoryStores(IdentityKeyPair identity, uint32_t registration_id)
      : identity_(std::move(identity)), registration_id_(registration_id) {}

  // Returned by reference; callers take a copy as a snapshot, and map equality then compares every
  // key and value.
  const Map& contents() const { return values_; }
  size_t writes() const { return writes_; }
  // When set, is_trusted_identity answers false for every key.
  bool refuse_identities = false;
  // Kept outside values_, so a contents() snapshot does not see it; only writes() reflects marking
  // a key used.
  std::set<uint32_t> used_kyber_pre_keys;

  // Sessions are keyed by the full address string, so each device of a name has its own record.
  std::optional<crypto::Bytes> load_session(const ProtocolAddress& address) override {
    return get("session/" + address.to_string());
  }
  void store_session(const ProtocolAddress& address, crypto::ByteView record) override {
    put("session/" + address.to_string(), record);
  }

  // A missing id throws SignalError rather than returning empty, unlike load_session and
  // get_identity.
  PreKeyRecord get_pre_key(uint32_t id) override {
    auto value = get("prekey/" + std::to_string(id));
    if (!value) throw SignalError("invalid prekey identifier");
    return PreKeyRecord::deserialize(*value);
  }
  void save_pre_key(uint32_t id, const PreKeyRecord& record) override {
    put("prekey/" + std::to_string(id), record.serialize().view());
  }
  void remove_pre_key(uint32_t id) override {
    // Counted as a write even when no such pre-key existed.
    ++writes_;
    values_.erase("prekey/" + std::to_string(id));
  }

  SignedPreKeyRecord get_signed_pre_key(uint32_t id) override {
    auto value = get("signed/" + std::to_string(id));
    if (!value) throw SignalError("invalid signed prekey identifier");
    return SignedPreKeyRecord::deserialize(*value);
  }
  void save_signed_pre_key(uint32_t id, const SignedPreKeyRecord& record) override {
    put("signed/" + std::to_string(id), record.serialize().view());
  }

  KyberPreKeyRecord get_kyber_pre_key(uint32_t id) override {
    auto value = get("kyber/" + std::to_string(id));
    if (!value) throw SignalError("invalid Kyber prekey identifier");
    return KyberPreKeyRecord::deserialize(*value);
  }
  void save_kyber_pre_key(uint32_t id, const KyberPreKeyRecord& record) override {
    put("kyber/" + std::to_string(id), record.serialize().view());
  }
  void mark_kyber_pre_key_used(uint32_t id) override {
    ++writes_;
    used_kyber_pre_keys.insert(id);
  }

  IdentityKeyPair identity_key_pair() override {
    // Builds a new pair each call, cloning the private key so the stored identity is never handed
    // out.
    return IdentityKeyPair(identity_.public_key(), identity_.private_key().clone());
  }
  uint32_t local_registration_id() override { return registration_id_; }
  std::optional<PublicKey> get_identity(const ProtocolAddress& address) override {
    // Identities are keyed by name alone, so all device ids of one name share one entry.
    auto value = get("identity/" + address.name);
    if (!value) return std::nullopt;
    return PublicKey::deserialize(*value);
  }
  bool save_identity(const ProtocolAddress& address, const PublicKey& key) override {
    auto old = get("identity/" + address.name);
    put("identity/" + address.name, key.serialize());
    // True only when an earlier key existed and differed; a first save or the same key again gives
    // false, though both still write.
    return old && *old != key.serialize();
  }
  bool is_trusted_identity(const ProtocolAddress&, const PublicKey&, Direction) override {
    // Address, key and direction are ignored.
    return !refuse_identities;
  }

 private:
  std::optional<crypto::Bytes> get(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // Returns a copy of the stored bytes.
    return it->second;
  }
  void put(const std::string& key, crypto::ByteView value) {
    ++writes_;
    // Overwrites any earlier value under the key and counts one write even if the bytes are
    // unchanged.
    values_[key] = crypto::Bytes(value.begin(), value.end());
  }

  IdentityKeyPair identity_;
  uint32_t registration_id_;
  Map values_;
  size_t writes_ = 0;
};

// One device: its address, its identity and its stores.
struct Device {
  ProtocolAddress address;
  MemoryStores stores;
  uint32_t next_key_id = 1;

  // Every device gets a freshly generated identity; the registration id defaults to 4242.
  Device(std::string name, uint32_t device_id, uint32_t registration_id = 4242)
      : address(ProtocolAddress::make(std::move(name), device_id)),
        stores(IdentityKeyPair::generate(), registration_id) {}

  PublicKey identity_key() { return stores.identity_key_pair().public_key(); }

  // Publishes fresh keys: a signed pre-key, a Kyber pre-key and, when asked, a one-time key.
  PreKeyBundle bundle(bool with_one_time = true) {
    const IdentityKeyPair identity = stores.identity_key_pair();
    // Ids are offset by kind: the first bundle uses 1 for the signed key, 1001 for Kyber and 2001
    // for the one-time key; the next uses 2, 1002 and 2002.
    const uint32_t id = next_key_id++;
    const SignedPreKeyRecord signed_pre_key =
        SignedPreKeyRecord::generate(id, now_millis(), identity.private_key());
    const KyberPreKeyRecord kyber = KyberPreKeyRecord::generate(id + 1000, identity.private_key());
    stores.save_signed_pre_key(id, signed_pre_key);
    stores.save_kyber_pre_key(id + 1000, kyber);
    // Starts without a one-time key; the branch below fills both optional fields together.
    PreKeyBundle out{.registration_id = stores.local_registration_id(),
                     .device_id = address.device_id,
                     .pre_key_id = std::nullopt,
                     .pre_key = std::nullopt,
                     .signed_pre_key_id = id,
                     .signed_pre_key = signed_pre_key.key_pair().public_key,
                     .signed_pre_key_signature = signed_pre_key.signature(),
                     .identity_key = identity.public_key(),
                     .kyber_pre_key_id = id + 1000,
                     .kyber_pre_key = kyber.key_pair().public_key,
                     .kyber_pre_key_signature = kyber.signature()};
    if (with_one_time) {
      PreKeyRecord one_time(id + 2000, KeyPair::generate());
      stores.save_pre_key(id + 2000, one_time);
      out.pre_key_id = id + 2000;
      out.pre_key = one_time.key_pair().public_key;
    }
    return out;
  }

  void process(const PreKeyBundle& bundle, const ProtocolAddress& remote,
               uint64_t now_ms = now_millis()) {
    // The one stores object is passed for every store parameter.
    process_pre_key_bundle(bundle, remote, address, now_ms, stores, stores);
  }

  Ciphertext encrypt_to(const Device& to, crypto::ByteView plaintext,
                        uint64_t now_ms = now_millis()) {
    return encrypt(plaintext, to.address, address, now_ms, stores, stores);
  }

  crypto::Bytes decrypt_from(const Device& from, const Ciphertext& message) {
    // The message type alone picks the path; a whisper body sent as pre_key goes to the pre-key
    // parser and fails there.
    if (message.type == MessageType::pre_key) {
      return decrypt_pre_key_message(message.body, from.address, address, stores, stores, stores,
                                     stores, stores);
    }
    return decrypt_signal_message(message.body, from.address, address, stores, stores);
  }
};

inline crypto::Bytes text(std::string_view s) {
  // Copies the characters only, with no terminating zero.
  return crypto::Bytes(s.begin(), s.end());
}

}  // namespace tl::signal::testing
