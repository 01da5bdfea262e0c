/*
 * Creates and refreshes this device's keys in the store. create_identity makes a fresh identity
 * pair and hands it, base64-encoded, to adopt_identity. That erases the whole store, saves the
 * pair and a random registration id, then fills one-time, signed and last-resort Kyber keys. Each
 * key generator loads the stored identity pair first, so it fails on a store without one. Ids come
 * from per-kind counters advanced by allocate_id, and set_account_id binds the store to one
 * account name and device.
 */
#include "tl/engine/identity.hpp"

#include "tl/crypto/base64.hpp"
#include "tl/crypto/random.hpp"
#include "tl/engine/errors.hpp"
#include "tl/engine/layout.hpp"
#include "tl/engine/stores.hpp"
#include "tl/signal/records.hpp"

namespace tl::engine {
namespace {

// Runs one key generation step and turns any exception into an EngineError prefixed "signing: ",
// keeping the original message.
template <class F>
auto signing(F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    throw EngineError(std::string("signing: ") + e.what());
  }
}

}  // namespace

// Returns the counter's current value and stores the one after it. A missing counter, or one
// shorter than 4 bytes, counts as first use: it returns 1 and stores 2. Example: a stored 7
// returns 7 and stores 8, while a stored kMaxKeyId (or more) returns that value and wraps the
// stored counter back to 1.
uint32_t allocate_id(store::Kv& kv, std::string_view counter_key) {
  auto stored = kv.get(counter_key);
  const std::optional<uint32_t> current = stored ? layout::read_u32(*stored) : std::nullopt;
  uint32_t id = 1;
  uint32_t next = 2;
  if (current) {
    id = *current;
    next = id >= layout::kMaxKeyId ? 1 : id + 1;
  }
  kv.put(counter_key, layout::write_u32(next));
  return id;
}

uint32_t random_registration_id() {
  // Rejection sampling keeps the draw uniform: 65520 is the largest multiple of 16380 ≤ 65536.
  for (;;) {
    uint8_t two[2];
    crypto::random_bytes(two);
    const uint32_t x = (uint32_t{two[0]} << 8) | two[1];
    // Draws of 65520 and above are redrawn; kept draws map to 1..kMaxRegistrationId, never 0.
    if (x < 65520) return x % kMaxRegistrationId + 1;
  }
}

KeyUpload create_identity(store::Kv& kv, uint32_t pre_key_count) {
  const signal::IdentityKeyPair pair = signal::IdentityKeyPair::generate();
  const crypto::SecretBytes serialized = pair.serialize();
  std::string text = crypto::base64_encode(serialized.view());
  KeyUpload upload = adopt_identity(kv, text, pre_key_count);
  // Overwrites the base64 copy of the secret pair once adoption has returned.
  crypto::wipe(text.data(), text.size());
  return upload;
}

KeyUpload adopt_identity(store::Kv& kv, std::string_view identity, uint32_t pre_key_count) {
  std::optional<crypto::SecretBytes> bytes = crypto::base64_decode_secret(identity);
  if (!bytes) throw EngineError("bad base64");
  const signal::IdentityKeyPair pair = signal::IdentityKeyPair::deserialize(bytes->view());

  // The store is erased only after the identity has decoded and parsed, so bad input throws with
  // the store untouched; an empty prefix matches every key.
  kv.remove_prefix("");
  kv.put(layout::kSelf, pair.serialize().view());
  const uint32_t registration_id = random_registration_id();
  kv.put(layout::kRegistration, layout::write_u32(registration_id));

  // Pre-keys come after the pair is stored because each generator reads the identity back from the
  // store.
  KeyUpload upload = generate_pre_keys(kv, pre_key_count);
  upload.identity_key = crypto::base64_encode(pair.public_key().serialize());
  upload.registration_id = registration_id;
  upload.signed_pre_key = new_signed_pre_key(kv);
  upload.kyber_last_resort = new_kyber_key(kv, layout::kLastResortKyberId);
  return upload;
}

KeyUpload generate_pre_keys(store::Kv& kv, uint32_t count) {
  // Loading the pair first also refuses a store without an identity.
  const signal::IdentityKeyPair identity = Identities(kv).identity_key_pair();
  PreKeys pre_keys(kv);
  KeyUpload upload;
  upload.pre_keys.reserve(count);
  upload.kyber_pre_keys.reserve(count);
  // Each round advances two counters, one for the one-time key and one for its Kyber key, so count
  // 3 moves each counter by three; count 0 returns empty lists.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = allocate_id(kv, layout::kNextPreKey);
    const signal::PreKeyRecord record(id, signal::KeyPair::generate());
    pre_keys.save_pre_key(id, record);
    upload.pre_keys.push_back(
        {id, crypto::base64_encode(record.key_pair().public_key.serialize())});

    const uint32_t kyber_id = allocate_id(kv, layout::kNextKyber);
    upload.kyber_pre_keys.push_back(new_kyber_key(kv, kyber_id));
  }
  return upload;
}

SignedKeyJson new_signed_pre_key(store::Kv& kv) {
  const signal::IdentityKeyPair identity = Identities(kv).identity_key_pair();
  const uint32_t id = allocate_id(kv, layout::kNextSigned);
  const signal::SignedPreKeyRecord record = signing([&] {
    return signal::SignedPreKeyRecord::generate(id, signal::now_millis(), identity.private_key());
  });
  SignedPreKeys(kv).save_signed_pre_key(id, record);
  return {id, crypto::base64_encode(record.key_pair().public_key.serialize()),
          crypto::base64_encode(record.signature())};
}

SignedKeyJson new_kyber_key(store::Kv& kv, uint32_t id) {
  const signal::IdentityKeyPair identity = Identities(kv).identity_key_pair();
  const signal::KyberPreKeyRecord record =
      signing([&] { return signal::KyberPreKeyRecord::generate(id, identity.private_key()); });
  KyberPreKeys(kv).save_kyber_pre_key(id, record);
  // Reading the stored public key back checks its type byte and length.
  const crypto::Bytes public_key =
      signal::KemPublicKey::deserialize(record.key_pair().public_key.serialize()).serialize();
  return {id, crypto::base64_encode(public_key), crypto::base64_encode(record.signature())};
}

void set_account_id(store::Kv& kv, std::string_view account_id, uint32_t device) {
  if (device < 1 || device > signal::kMaxDeviceId) throw EngineError("bad device id");
  const auto stored_name = kv.get(layout::kName);
  if (stored_name) {
    const std::string_view name(reinterpret_cast<const char*>(stored_name->data()),
                                stored_name->size());
    if (name != account_id || local_device(kv) != device) {
      throw EngineError("this device already belongs to an account; reset it first");
    }
  }
  kv.put(layout::kName, crypto::as_bytes(account_id));
  kv.put(layout::kDevice, layout::write_u32(device));
}

std::string identity_key(store::Kv& kv) {
  return crypto::base64_encode(Identities(kv).identity_key_pair().public_key().serialize());
}

}  // namespace tl::engine
