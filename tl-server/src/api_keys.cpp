// Pre-keys, bundles, sender certificates, access verifiers and sealed sending.
#include "tl/crypto/base64.hpp"
#include "tl/crypto/hash.hpp"
#include "tl/server/api.hpp"
#include "tl/server/api_error.hpp"
#include "tl/server/frames.hpp"
#include "tl/server/key_upload.hpp"
#include "tl/server/util.hpp"

namespace tl::server {

// Reports how many classic and Kyber pre-keys this device has left. "low" is set when the smaller
// count is under low_prekeys: counts 50 and 3 with a limit of 10 give true.
HttpResponse Api::key_count(const Caller& c) {
  int64_t count = s_.store().pre_key_count(c.device);
  int64_t kyber = s_.store().kyber_key_count(c.device);
  return json_response(Json{{"preKeys", count},
                            {"kyberPreKeys", kyber},
                            {"low", std::min(count, kyber) < s_.limits().low_prekeys}});
}

HttpResponse Api::upload_keys(const Caller& c, const HttpRequest& r) {
  Json body = parse_object(r.body);
  // parse_key_upload gets keys_per_upload as its cap.
  KeyUpload keys = parse_key_upload(body, s_.limits().keys_per_upload);
  // An identity key in the upload is accepted only if it equals the one on record; with none on
  // record it is refused too.
  if (keys.identity_key) {
    auto current = s_.store().identity_key(c.device.account_id, c.device.device_id);
    if (!current || *current != *keys.identity_key) {
      throw ApiError(400, "identity_mismatch", "a device's identity key cannot change");
    }
  }
  // keys_per_device goes to the store as the per-device cap, and the reply shows the counts after
  // storing.
  s_.store().store_keys(c.device, keys, s_.limits().keys_per_device);
  return json_response(Json{{"preKeys", s_.store().pre_key_count(c.device)},
                            {"kyberPreKeys", s_.store().kyber_key_count(c.device)}});
}

HttpResponse Api::bundle(const Caller& c, const std::string& account_id,
                         const std::string& device) {
  // An unknown account gives 404 before reachability is checked.
  if (!s_.store().account(account_id)) {
    throw ApiError(404, "not_found", "there is no such account on this server");
  }
  uint32_t n = device_number(device);
  // The target must be reachable from the caller by the service's rule, else 403.
  if (!s_.reachable(c.account.id, account_id)) {
    throw ApiError(403, "not_reachable",
                   "this person takes messages only from people they wrote to");
  }
  auto b = s_.store().take_bundle(DeviceRef{account_id, n});
  // No bundle from take_bundle means that device number is not on the account.
  if (!b) throw ApiError(404, "no_device", "that device is not on this account any more");
  return json_response(bundle_json(*b));
}

HttpResponse Api::certificate(const Caller& c) {
  const auto& issuer = s_.issuer();
  // An issuer that is not available answers 503 here, as in builds without certificate support.
  if (!issuer.available()) {
    throw ApiError(503, "no_certificate", "this server cannot issue sender certificates yet");
  }
  auto identity = s_.store().identity_key(c.device.account_id, c.device.device_id);
  if (!identity) throw ApiError(401, "unauthorized", "this device's login is not known here");
  // The lifetime is certificate_seconds from now, expressed in milliseconds.
  int64_t expires = now_ms() + s_.limits().certificate_seconds * 1000;
  auto cert = issuer.issue(c.account.id, c.device.device_id, *identity, expires);
  // issue gives nullopt when the identity key cannot be read or signing fails.
  if (!cert) throw ApiError(503, "no_certificate", "the server could not issue a certificate");
  // The certificate and trust root are both sent as Base64, so the client gets the root the
  // certificate chains to.
  return json_response(Json{{"certificate", crypto::base64_encode(cert->certificate)},
                            {"trustRoot", crypto::base64_encode(issuer.trust_root())},
                            {"expiresAt", cert->expires_at}});
}

HttpResponse Api::set_access(const Caller& c, const HttpRequest& r) {
  Json body = parse_object(r.body);
  // The verifier must be exactly one SHA-256 digest long; sealed compares it with the hash of a
  // sender's access key.
  auto verifier = get_base64(body, "verifier", crypto::kSha256Size, crypto::kSha256Size);
  s_.store().set_verifier(c.account.id, verifier);
  return json_response(Json::object());
}

// Takes no caller: the sender proves nothing but knowledge of the recipient's access key.
HttpResponse Api::sealed(const HttpRequest& r) {
  Json body = parse_object(r.body);
  SendRequest req;
  req.to = get_string(body, "to", 64);
  req.device = static_cast<uint32_t>(get_int(body, "device", 1, 127));
  // Only type 6 is accepted here.
  req.type = static_cast<int>(get_int(body, "type", 6, 6));
  auto access_key = get_base64(body, "accessKey", 16, 16);
  req.body = get_string(body, "body", s_.limits().frame);
  if (req.body.empty() || !is_base64_text(req.body)) throw bad_request("body must be Base64");
  req.ephemeral = opt_bool(body, "ephemeral", false);
  req.alert = opt_string(body, "alert", 16).value_or("none");
  if (!is_alert(req.alert)) throw bad_request("unknown alert");

  auto recipient = s_.store().account(req.to);
  if (!recipient) throw ApiError(404, "no_recipient", "there is no such account on this server");
  auto verifier = s_.store().verifier(req.to);
  // Recipients without a verifier, and admins when the server keeps admins private, accept only
  // identified messages.
  if (!verifier || (recipient->is_admin && s_.admin_private())) {
    throw ApiError(403, "identified_only", "this person takes only identified messages");
  }
  // The SHA-256 of the 16-byte access key must match the stored verifier; equal_ct does the
  // comparison.
  if (!crypto::equal_ct(crypto::sha256(access_key), *verifier)) {
    throw ApiError(401, "bad_access", "the access key does not match");
  }
  // No sender is passed to deliver.
  SendResult result = s_.deliver(std::nullopt, req);
  Json devices = Json::array();
  for (auto d : result.devices) devices.push_back(d);
  return json_response(Json{{"devices", devices}, {"ts", result.ts}});
}

}  // namespace tl::server
