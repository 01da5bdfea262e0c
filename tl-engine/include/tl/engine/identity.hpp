#pragma once
// The device's identity, its pre-keys and its account binding.

#include <cstdint>
#include <string>
#include <string_view>

#include "tl/engine/key_upload.hpp"
#include "tl/store/kv.hpp"

namespace tl::engine {

// Registration ids are drawn uniformly from 1 to this value.
inline constexpr uint32_t kMaxRegistrationId = 16380;

// Takes the next id from the counter at `counter_key`: absent or short → 1 (counter 2);
// otherwise the stored value, and the counter moves on by one, back to 1 after 0xEFFFFF.
// The counter is written before the caller writes the record.
uint32_t allocate_id(store::Kv& kv, std::string_view counter_key);

// A fresh identity key pair, adopted with `pre_key_count` one-time keys of each kind.
KeyUpload create_identity(store::Kv& kv, uint32_t pre_key_count);
// Erases the whole store and makes `identity` (Base64 of a serialized identity key pair) this
// device's identity, with a new registration id, signed pre-key, last-resort Kyber key and
// `pre_key_count` one-time keys of each kind. "bad base64" when the text does not decode.
KeyUpload adopt_identity(store::Kv& kv, std::string_view identity, uint32_t pre_key_count);
// `count` one-time pre-keys and one-time Kyber pre-keys (only those two members are set).
KeyUpload generate_pre_keys(store::Kv& kv, uint32_t count);
SignedKeyJson new_signed_pre_key(store::Kv& kv);
SignedKeyJson new_kyber_key(store::Kv& kv, uint32_t id);

// Binds the store to an account and device; "bad device id" outside 1 to 127;
// "this device already belongs to an account; reset it first" for another binding.
void set_account_id(store::Kv& kv, std::string_view account_id, uint32_t device);

// Base64 of the own identity public key.
std::string identity_key(store::Kv& kv);

uint32_t random_registration_id();

}  // namespace tl::engine
