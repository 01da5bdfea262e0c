/*
 * Converts key uploads to the JSON the caller receives. Optional identity fields appear only when
 * set, while preKeys and kyberPreKeys are always present, as empty arrays when there are none.
 * One-time keys become {id, publicKey}, and signed keys add signature.
 */
#include "tl/engine/key_upload.hpp"

namespace tl::engine {

nlohmann::json to_json(const SignedKeyJson& key) {
  return {{"id", key.id}, {"publicKey", key.public_key}, {"signature", key.signature}};
}

nlohmann::json to_json(const OneTimeKeyJson& key) {
  return {{"id", key.id}, {"publicKey", key.public_key}};
}

nlohmann::json to_json(const KeyUpload& upload) {
  nlohmann::json out = nlohmann::json::object();
  if (upload.identity_key) out["identityKey"] = *upload.identity_key;
  if (upload.registration_id) out["registrationId"] = *upload.registration_id;
  if (upload.signed_pre_key) out["signedPreKey"] = to_json(*upload.signed_pre_key);
  if (upload.kyber_last_resort) out["kyberLastResort"] = to_json(*upload.kyber_last_resort);
  nlohmann::json pre_keys = nlohmann::json::array();
  for (const auto& key : upload.pre_keys) pre_keys.push_back(to_json(key));
  nlohmann::json kyber_pre_keys = nlohmann::json::array();
  for (const auto& key : upload.kyber_pre_keys) kyber_pre_keys.push_back(to_json(key));
  out["preKeys"] = std::move(pre_keys);
  out["kyberPreKeys"] = std::move(kyber_pre_keys);
  return out;
}

}  // namespace tl::engine
