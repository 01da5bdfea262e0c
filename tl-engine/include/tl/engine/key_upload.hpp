#pragma once
// The public halves of newly made keys, as the client uploads them to the server.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tl::engine {

struct SignedKeyJson {
  uint32_t id = 0;
  std::string public_key;  // Base64 of the serialized public key (33 or 1569 bytes)
  std::string signature;   // Base64 of the 64-byte signature by the identity key
};

struct OneTimeKeyJson {
  uint32_t id = 0;
  std::string public_key;  // Base64 of the 33-byte serialized public key
};

struct KeyUpload {
  std::optional<std::string> identity_key;
  std::optional<uint32_t> registration_id;
  std::optional<SignedKeyJson> signed_pre_key;
  std::optional<SignedKeyJson> kyber_last_resort;
  std::vector<OneTimeKeyJson> pre_keys;
  std::vector<SignedKeyJson> kyber_pre_keys;
};

// Members as the call surface names them; absent optionals are left out of the object.
nlohmann::json to_json(const SignedKeyJson& key);
nlohmann::json to_json(const OneTimeKeyJson& key);
nlohmann::json to_json(const KeyUpload& upload);

}  // namespace tl::engine
