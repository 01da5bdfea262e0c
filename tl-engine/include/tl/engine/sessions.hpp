#pragma once
// One-to-one sessions at the engine's level: building one from a peer device's bundle,
// encrypting to it, and decrypting what it sent, with the identity-change rules around them.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tl/crypto/bytes.hpp"
#include "tl/engine/args.hpp"
#include "tl/signal/session.hpp"
#include "tl/store/kv.hpp"

namespace tl::engine {

struct Plaintext {
  std::string plaintext;  // Base64
  bool identity_changed = false;
  bool identity_replaced = false;
};
nlohmann::ordered_json to_json(const Plaintext& plaintext);

// Throws EngineError("identity_changed: ...") after storing the markers when the bundle's key
// differs from the pinned one; other failures write nothing.
void process_bundle(store::Kv& kv, std::string_view name, const args::BundleJson& bundle);

// Throws EngineError("identity_changed: safety number changed for <name>") while a change of
// the account's identity is not acknowledged.
void require_acknowledged(store::Kv& kv, std::string_view name);

// Fails with "identity_changed: safety number changed for <name>" while a change is not
// acknowledged.
signal::Ciphertext encrypt_message(store::Kv& kv, std::string_view name, uint32_t device,
                                   crypto::ByteView plaintext);

// Decrypts a parsed message of `type` from (name, device) and reports identity changes.
// A message already decrypted gives "duplicate_message: already decrypted"; "bad ciphertext
// type" for a type that is neither kind.
Plaintext decrypt_message(store::Kv& kv, std::string_view name, uint32_t device,
                          signal::MessageType type, crypto::ByteView body);

// Milliseconds since the Unix epoch, the time handed to the protocol.
uint64_t now_ms();

}  // namespace tl::engine
