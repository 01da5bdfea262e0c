// One-to-one sessions at the engine's level: the checks, markers and results around the
// protocol's session functions.
#include "tl/engine/sessions.hpp"

#include <chrono>

#include "tl/crypto/base64.hpp"
#include "tl/engine/errors.hpp"
#include "tl/engine/layout.hpp"
#include "tl/engine/stores.hpp"
#include "tl/signal/error.hpp"

namespace tl::engine {
namespace {

// The code here tests only whether changed/<name> exists, never this byte's value.
constexpr uint8_t kChangedMarker = 0x01;

crypto::Bytes decode(std::string_view text) {
  auto bytes = crypto::base64_decode(text);
  if (!bytes) throw EngineError("bad base64");
  return std::move(*bytes);
}

// The 33-byte form of a key, so that the same key compares equal whatever trailing bytes it
// was sent with; the bytes themselves when they are no key (the library reports that later).
crypto::Bytes normalized_key(const crypto::Bytes& bytes) {
  try {
    return signal::PublicKey::deserialize(bytes).serialize();
  } catch (const signal::SignalError&) {
    return bytes;
  }
}

// True when the library can read the bytes as a public key; it decides whether a changed key may
// be parked as pending.
bool is_key(const crypto::Bytes& bytes) {
  try {
    signal::PublicKey::deserialize(bytes);
    return true;
  } catch (const signal::SignalError&) {
    return false;
  }
}

// False when no account name is stored yet.
bool is_own_account(store::Kv& kv, std::string_view name) {
  auto own = kv.get(layout::kName);
  return own && std::string_view(reinterpret_cast<const char*>(own->data()), own->size()) == name;
}

[[noreturn]] void identity_changed(std::string_view name) {
  throw EngineError("identity_changed: safety number changed for " + std::string(name));
}

signal::ProtocolAddress remote_address(std::string_view name, uint32_t device) {
  return signal::ProtocolAddress::make(std::string(name), device);
}

}  // namespace

// identityReplaced appears only when true; ordered_json keeps the keys in insertion order.
nlohmann::ordered_json to_json(const Plaintext& plaintext) {
  nlohmann::ordered_json out;
  out["plaintext"] = plaintext.plaintext;
  out["identityChanged"] = plaintext.identity_changed;
  if (plaintext.identity_replaced) out["identityReplaced"] = true;
  return out;
}

// Wall-clock milliseconds since the Unix epoch; used as the session time and as the default time
// for checking sender certificates.
uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Reads a peer's key bundle into a session for name and bundle.device_id. The steps run in this
// order: own-account key check, changed-key check, optional one-time key, device range, the
// remaining keys. A throw at any step comes before the library call, so that call creates no
// session.
void process_bundle(store::Kv& kv, std::string_view name, const args::BundleJson& bundle) {
  const crypto::Bytes identity = normalized_key(decode(bundle.identity_key));

  if (is_own_account(kv, name)) {
    const crypto::Bytes own = Identities(kv).identity_key_pair().public_key().serialize();
    // A bundle under one's own account name must carry this device's identity key, whatever its
    // device id.
    if (identity != own) {
      throw EngineError("untrusted_identity: a device listed for your own account (" +
                        std::to_string(bundle.device_id) + ") has a key that isn't yours");
    }
  }

  // A key that is no key at all is refused below by the key reader, without markers: parking
  // it would leave a pending identity that no safety number can be computed for.
  if (auto known = kv.get(layout::remote(name)); known && *known != identity && is_key(identity)) {
    // The new key waits under pending-identity, and the marker blocks encrypting until
    // acknowledge_identity. mem_engine_call keeps both writes although this call then throws
    // identity_changed. Nothing is written when no key is pinned yet or the key is unchanged.
    kv.put(layout::pending_identity(name), identity);
    kv.put(layout::changed(name), crypto::ByteView(&kChangedMarker, 1));
    identity_changed(name);
  }

  std::optional<signal::PublicKey> pre_key;
  if (bundle.pre_key) {
    const crypto::Bytes bytes = decode(bundle.pre_key->public_key);
    try {
      pre_key = signal::PublicKey::deserialize(bytes);
    } catch (const signal::SignalError& e) {
      throw EngineError(std::string("bad key: ") + e.what());
    }
  }
  // Device ids outside 1..kMaxDeviceId are refused, after the one-time key has been read.
  if (bundle.device_id < 1 || bundle.device_id > signal::kMaxDeviceId) {
    throw EngineError("bad device id");
  }
  signal::PublicKey signed_pre_key =
      signal::PublicKey::deserialize(decode(bundle.signed_pre_key.public_key));
  crypto::Bytes signed_signature = decode(bundle.signed_pre_key.signature);
  signal::KemPublicKey kyber_pre_key =
      signal::KemPublicKey::deserialize(decode(bundle.kyber_pre_key.public_key));
  crypto::Bytes kyber_signature = decode(bundle.kyber_pre_key.signature);
  // These readers may throw the library's SignalError for a malformed key, and decode throws "bad
  // base64".
  signal::PublicKey identity_key = signal::PublicKey::deserialize(identity);

  const signal::PreKeyBundle keys{
      .registration_id = bundle.registration_id,
      .device_id = bundle.device_id,
      .pre_key_id = bundle.pre_key ? std::optional<uint32_t>(bundle.pre_key->id) : std::nullopt,
      .pre_key = std::move(pre_key),
      .signed_pre_key_id = bundle.signed_pre_key.id,
      .signed_pre_key = std::move(signed_pre_key),
      .signed_pre_key_signature = std::move(signed_signature),
      .identity_key = std::move(identity_key),
      .kyber_pre_key_id = bundle.kyber_pre_key.id,
      .kyber_pre_key = std::move(kyber_pre_key),
      .kyber_pre_key_signature = std::move(kyber_signature),
  };
  const signal::ProtocolAddress remote = remote_address(name, bundle.device_id);
  const signal::ProtocolAddress local = local_address(kv);
  Stores stores(kv);
  signal::process_pre_key_bundle(keys, remote, local, now_ms(), stores.sessions, stores.identities);
}

// Throws identity_changed while changed/<name> exists, from detection of a changed key until
// acknowledge_identity removes the marker.
void require_acknowledged(store::Kv& kv, std::string_view name) {
  if (kv.get(layout::changed(name))) identity_changed(name);
}

signal::Ciphertext encrypt_message(store::Kv& kv, std::string_view name, uint32_t device,
                                   crypto::ByteView plaintext) {
  require_acknowledged(kv, name);
  const signal::ProtocolAddress remote = remote_address(name, device);
  const signal::ProtocolAddress local = local_address(kv);
  Stores stores(kv);
  signal::Ciphertext out =
      signal::encrypt(plaintext, remote, local, now_ms(), stores.sessions, stores.identities);
  // Only the two types that decrypt_message and sealed sender accept are passed on; any other type
  // from the library becomes an error.
  if (out.type != signal::MessageType::whisper && out.type != signal::MessageType::pre_key) {
    throw EngineError("unexpected ciphertext type " + std::to_string(static_cast<int>(out.type)));
  }
  return out;
}

// Decrypts one message from name/device. The pinned key is read before and after decryption.
// identity_replaced is true only when a key was pinned before and afterwards is gone or different.
// A first contact with nothing pinned gives false.
Plaintext decrypt_message(store::Kv& kv, std::string_view name, uint32_t device,
                          signal::MessageType type, crypto::ByteView body) {
  if (type != signal::MessageType::whisper && type != signal::MessageType::pre_key) {
    throw EngineError("bad ciphertext type");
  }
  const signal::ProtocolAddress remote = remote_address(name, device);
  const signal::ProtocolAddress local = local_address(kv);
  const auto before = kv.get(layout::remote(name));
  Stores stores(kv);
  crypto::Bytes plain;
  try {
    if (type == signal::MessageType::whisper) {
      plain =
          signal::decrypt_signal_message(body, remote, local, stores.sessions, stores.identities);
    } else {
      plain = signal::decrypt_pre_key_message(body, remote, local, stores.sessions,
                                              stores.identities, stores.pre_keys,
                                              stores.signed_pre_keys, stores.kyber_pre_keys);
    }
  } catch (const signal::DuplicateMessageError&) {
    throw EngineError("duplicate_message: already decrypted");
  }
  const auto after = kv.get(layout::remote(name));
  Plaintext out;
  // The plaintext leaves as base64, and the raw bytes are overwritten right after encoding.
  out.plaintext = crypto::base64_encode(plain);
  crypto::wipe(plain.data(), plain.size());
  out.identity_replaced = before && (!after || *after != *before);
  // Reports whether the changed marker exists after decrypting, including one set earlier by
  // process_bundle.
  out.identity_changed = kv.get(layout::changed(name)).has_value();
  return out;
}

}  // namespace tl::engine
