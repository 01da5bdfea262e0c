/*
 * Checks a device's key upload and builds a KeyUpload, and renders a stored Bundle back as JSON.
 * In parse_key_upload each top-level member is optional, a null member counts as absent, and the
 * first bad member throws bad_request. Every key is Base64 of an exact byte size, and its first
 * byte must equal the expected type value. Signed keys also carry a fixed-size signature. Each
 * list holds at most max_keys entries and may not repeat an id.
 */
#include "tl/server/key_upload.hpp"

#include <set>

#include "tl/crypto/base64.hpp"
#include "tl/server/api_error.hpp"

namespace tl::server {
namespace {

crypto::Bytes read_key(const Json& j, size_t size, uint8_t type) {
  auto key = get_base64(j, "publicKey", size, size);
  // key[0] is in range because get_base64 has already required exactly size bytes.
  if (key[0] != type) throw bad_request("publicKey has the wrong key type");
  return key;
}

uint32_t read_id(const Json& j) {
  // The range is all of uint32_t, so the cast cannot truncate.
  return static_cast<uint32_t>(get_int(j, "id", 0, 0xFFFFFFFFll));
}

SignedKey read_signed(const Json& j, size_t size, uint8_t type) {
  if (!j.is_object()) throw bad_request("a signed key must be an object");
  SignedKey k;
  k.id = read_id(j);
  k.public_key = read_key(j, size, type);
  k.signature = get_base64(j, "signature", kSignatureSize, kSignatureSize);
  return k;
}

const Json* member(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& list_member(const Json* j, const char* key, int64_t max_keys) {
  if (!j->is_array()) throw bad_request(std::string(key) + " must be a list");
  if (static_cast<int64_t>(j->size()) > max_keys)
    throw bad_request(std::string(key) + " has too many keys");
  return *j;
}

}  // namespace

KeyUpload parse_key_upload(const Json& body, int64_t max_keys) {
  KeyUpload u;
  if (member(body, "identityKey")) {
    u.identity_key = get_base64(body, "identityKey", kEcKeySize, kEcKeySize);
    if ((*u.identity_key)[0] != 5) throw bad_request("identityKey has the wrong key type");
  }
  if (auto reg = opt_int(body, "registrationId", 1, 0xFFFFFFFFll)) {
    u.registration_id = static_cast<uint32_t>(*reg);
  }
  if (auto* j = member(body, "signedPreKey")) u.signed_pre_key = read_signed(*j, kEcKeySize, 5);
  if (auto* j = member(body, "kyberLastResort")) {
    u.kyber_last_resort = read_signed(*j, kKyberKeySize, 8);
  }
  if (auto* j = member(body, "preKeys")) {
    // Ids need to be unique only within this one list, so each list gets a fresh set.
    std::set<uint32_t> ids;
    for (const auto& item : list_member(j, "preKeys", max_keys)) {
      if (!item.is_object()) throw bad_request("preKeys entries must be objects");
      OneTimeKey k{read_id(item), read_key(item, kEcKeySize, 5)};
      if (!ids.insert(k.id).second) throw bad_request("preKeys repeats an id");
      u.pre_keys.push_back(std::move(k));
    }
  }
  if (auto* j = member(body, "kyberPreKeys")) {
    std::set<uint32_t> ids;
    for (const auto& item : list_member(j, "kyberPreKeys", max_keys)) {
      // read_signed itself rejects entries that are not objects.
      SignedKey k = read_signed(item, kKyberKeySize, 8);
      if (!ids.insert(k.id).second) throw bad_request("kyberPreKeys repeats an id");
      u.kyber_pre_keys.push_back(std::move(k));
    }
  }
  u.replace_one_time = opt_bool(body, "replaceOneTime", false);
  return u;
}

namespace {
Json signed_json(const SignedKey& k) {
  return Json{{"id", k.id},
              {"publicKey", crypto::base64_encode(k.public_key)},
              {"signature", crypto::base64_encode(k.signature)}};
}
}  // namespace

Json bundle_json(const Bundle& b) {
  Json j{{"deviceId", b.device_id},
         {"registrationId", b.registration_id},
         {"identityKey", crypto::base64_encode(b.identity_key)},
         {"signedPreKey", signed_json(b.signed_pre_key)},
         {"kyberPreKey", signed_json(b.kyber_pre_key)}};
  if (b.pre_key) {
    j["preKey"] =
        Json{{"id", b.pre_key->id}, {"publicKey", crypto::base64_encode(b.pre_key->public_key)}};
  } else {
    // A bundle without a one-time key still has "preKey", set to JSON null.
    j["preKey"] = nullptr;
  }
  return j;
}

}  // namespace tl::server
