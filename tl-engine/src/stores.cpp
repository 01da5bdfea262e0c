/*
 * Backs the protocol's session, prekey, signed prekey, Kyber prekey and identity stores with one
 * key-value store, each record under a key that a layout function builds from an address, name or
 * id. Records are stored serialized and deserialized on read. Every store access in these classes
 * runs through guarded, so a store failure reaches callers as invalid state. A missing record is
 * reported per method. The free functions at the end read the same store directly and fall back to
 * defaults.
 */
#include "tl/engine/stores.hpp"

#include "tl/engine/layout.hpp"
#include "tl/signal/error.hpp"

namespace tl::engine {
namespace {

// Runs a key-value operation of a store; its failure becomes the protocol's invalid state.
template <class F>
auto guarded(F&& fn) -> decltype(fn()) {
  // Only store::StoreError is translated; any other exception, including the protocol's own
  // errors, passes through unchanged. The return type follows fn, so lambdas that return void also
  // work.
  try {
    return fn();
  } catch (const store::StoreError& e) {
    signal::throw_invalid_state("store", e.what());
  }
}

}  // namespace

// Keyed by both name and device id, so each device of a contact has its own session; a missing
// record gives an empty optional, not an error.
std::optional<crypto::Bytes> Sessions::load_session(const signal::ProtocolAddress& address) {
  return guarded([&] { return kv_.get(layout::session(address.name, address.device_id)); });
}

void Sessions::store_session(const signal::ProtocolAddress& address, crypto::ByteView record) {
  guarded([&] { kv_.put(layout::session(address.name, address.device_id), record); });
}

signal::PreKeyRecord PreKeys::get_pre_key(uint32_t id) {
  auto value = guarded([&] { return kv_.get(layout::prekey(id)); });
  // A missing id is reported as a protocol error about the identifier, which is kept apart from
  // store failures.
  if (!value) throw signal::SignalError("invalid prekey identifier");
  return signal::PreKeyRecord::deserialize(*value);
}

void PreKeys::save_pre_key(uint32_t id, const signal::PreKeyRecord& record) {
  const crypto::SecretBytes bytes = record.serialize();
  guarded([&] { kv_.put(layout::prekey(id), bytes.view()); });
}

void PreKeys::remove_pre_key(uint32_t id) {
  guarded([&] { kv_.remove(layout::prekey(id)); });
}

signal::SignedPreKeyRecord SignedPreKeys::get_signed_pre_key(uint32_t id) {
  auto value = guarded([&] { return kv_.get(layout::signed_prekey(id)); });
  if (!value) throw signal::SignalError("invalid signed prekey identifier");
  return signal::SignedPreKeyRecord::deserialize(*value);
}

void SignedPreKeys::save_signed_pre_key(uint32_t id, const signal::SignedPreKeyRecord& record) {
  const crypto::SecretBytes bytes = record.serialize();
  guarded([&] { kv_.put(layout::signed_prekey(id), bytes.view()); });
}

signal::KyberPreKeyRecord KyberPreKeys::get_kyber_pre_key(uint32_t id) {
  auto value = guarded([&] { return kv_.get(layout::kyber(id)); });
  if (!value) throw signal::SignalError("invalid Kyber prekey identifier");
  return signal::KyberPreKeyRecord::deserialize(*value);
}

void KyberPreKeys::save_kyber_pre_key(uint32_t id, const signal::KyberPreKeyRecord& record) {
  const crypto::SecretBytes bytes = record.serialize();
  guarded([&] { kv_.put(layout::kyber(id), bytes.view()); });
}

void KyberPreKeys::mark_kyber_pre_key_used(uint32_t id) {
  // Ids above layout::kMaxKeyId return at once, with no store access and no error.
  if (id > layout::kMaxKeyId) return;
  guarded([&] { kv_.remove(layout::kyber(id)); });
}

signal::IdentityKeyPair Identities::identity_key_pair() {
  auto value = guarded([&] { return kv_.get(layout::kSelf); });
  if (!value) signal::throw_invalid_state("store", "no identity yet");
  signal::IdentityKeyPair pair = signal::IdentityKeyPair::deserialize(*value);
  // The raw stored bytes are wiped once the pair has been built from them.
  crypto::wipe(value->data(), value->size());
  return pair;
}

uint32_t Identities::local_registration_id() {
  auto value = guarded([&] { return kv_.get(layout::kRegistration); });
  if (!value) signal::throw_invalid_state("store", "no registration id yet");
  auto id = layout::read_u32(*value);
  // Missing and unreadable ids are both invalid state, but with different messages.
  if (!id) signal::throw_invalid_state("store", "bad registration id");
  return *id;
}

std::optional<signal::PublicKey> Identities::get_identity(const signal::ProtocolAddress& address) {
  // Remote identities are keyed by name only, so all devices of a name share one key.
  auto value = guarded([&] { return kv_.get(layout::remote(address.name)); });
  if (!value) return std::nullopt;
  return signal::PublicKey::deserialize(*value);
}

// Writes the new key every time. Returns true only when a different key was already stored; a
// first save or the same bytes again returns false. On a change it also drops the name's
// pending-identity entry and sets a one-byte changed marker.
bool Identities::save_identity(const signal::ProtocolAddress& address,
                               const signal::PublicKey& key) {
  const crypto::Bytes fresh = key.serialize();
  return guarded([&] {
    auto old = kv_.get(layout::remote(address.name));
    kv_.put(layout::remote(address.name), fresh);
    if (!old || *old == fresh) return false;
    kv_.remove(layout::pending_identity(address.name));
    const uint8_t marker = 0x01;
    kv_.put(layout::changed(address.name), crypto::ByteView(&marker, 1));
    return true;
  });
}

// The direction is ignored. With no own name stored, or for any other name, every key is trusted.
// For the own name, the key must equal the local identity's public key, which fails as invalid
// state when there is no identity.
bool Identities::is_trusted_identity(const signal::ProtocolAddress& address,
                                     const signal::PublicKey& key, signal::Direction) {
  auto own = guarded([&] { return kv_.get(layout::kName); });
  if (!own) return true;
  const std::string_view own_name(reinterpret_cast<const char*>(own->data()), own->size());
  if (own_name != address.name) return true;
  return key == identity_key_pair().public_key();
}

// These helpers skip guarded, so store failures leave as store::StoreError. A missing name becomes
// "self".
std::string local_name(store::Kv& kv) {
  auto value = kv.get(layout::kName);
  if (!value) return "self";
  return utf8_lossy(*value);
}

uint32_t local_device(store::Kv& kv) {
  auto value = kv.get(layout::kDevice);
  // No device entry, or one that read_u32 can't read, counts as device 1.
  if (!value) return 1;
  return layout::read_u32(*value).value_or(1);
}

signal::ProtocolAddress local_address(store::Kv& kv) {
  std::string name = local_name(kv);
  return signal::ProtocolAddress::make(std::move(name), local_device(kv));
}

bool has_identity(store::Kv& kv) {
  return kv.get(layout::kSelf).has_value();
}

bool has_session(store::Kv& kv, std::string_view name, uint32_t device) {
  return kv.get(layout::session(name, device)).has_value();
}

}  // namespace tl::engine
