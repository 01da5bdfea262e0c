// Server information, invites, accounts, users, devices and linking.
#include "tl/server/api.hpp"
#include "tl/server/api_error.hpp"
#include "tl/server/key_upload.hpp"
#include "tl/server/util.hpp"

namespace tl::server {
namespace {

// Limit in bytes on a name after trimming, enforced by read_name.
constexpr size_t kMaxName = 64;

// Strips spaces, tabs, CR and LF from both ends. "  Ann \n" gives "Ann", and an all-whitespace
// string gives "".
std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Asks opt_string for at most 256 bytes, trims the result and returns the fallback when the value
// is absent or blank. Only then is the 64-byte limit applied. So "   " gives the fallback, while
// 70 letters give 400. update_me passes "" as fallback to detect a missing name.
std::string read_name(const Json& body, const char* key, const std::string& fallback) {
  auto v = opt_string(body, key, 256);
  std::string name = v ? trimmed(*v) : std::string();
  if (name.empty()) return fallback;
  if (name.size() > kMaxName) throw bad_request(std::string(key) + " is longer than 64 bytes");
  return name;
}

// Anything stored that is not a JSON array is answered as an empty array.
Json caps_json(const std::string& stored) {
  auto j = Json::parse(stored, nullptr, false);
  return j.is_array() ? j : Json::array();
}

}  // namespace

// Open to anyone without a token. sealedSender tells clients whether the issuer can serve sealed
// sending.
HttpResponse Api::server_info() {
  Json former = Json::array();
  for (const auto& u : s_.options().former_urls) former.push_back(u);
  return json_response(Json{{"name", s_.options().name},
                            {"version", TL_SERVER_VERSION},
                            {"serverId", s_.server_id()},
                            {"publicUrl", s_.public_url()},
                            {"formerUrls", former},
                            {"sealedSender", s_.issuer().available()}});
}

// Only normalized 12-character codes are looked up. "abcd-efgh-jkmn" becomes "ABCDEFGHJKMN". The
// reply is a bare boolean, so a wrong, used-up or expired code all read as false.
HttpResponse Api::check_invite(const HttpRequest& r) {
  Json body = parse_object(r.body);
  std::string code = normalize_code(get_string(body, "invite", 64));
  bool valid = code.size() == 12 && s_.store().usable_invite(code, now_ms()).has_value();
  return json_response(Json{{"valid", valid}});
}

// Every input is validated before the handle check and before any store write. The invite is
// checked only inside create_account, and no account means a 403 bad_invite. The new account's
// first device is numbered 1, and the token is returned only in this response, since only its hash
// is stored.
HttpResponse Api::register_account(const HttpRequest& r) {
  Json body = parse_object(r.body);
  std::string handle = get_string(body, "handle", 64);
  if (!is_handle(handle)) {
    throw ApiError(400, "bad_handle", "handle: 2-32 letters, numbers, _ . or -");
  }
  std::string display_name = read_name(body, "displayName", handle);
  std::string invite = normalize_code(get_string(body, "invite", 64));
  KeyUpload keys = parse_key_upload(body, s_.limits().keys_per_upload);
  if (!keys.complete()) throw bad_request("the key upload is incomplete");
  std::string device_name = read_name(body, "name", "main");
  if (s_.store().handle_taken(handle)) {
    throw ApiError(409, "handle_taken", "that handle is taken: pick another one");
  }
  std::string token = new_token();
  auto account = s_.store().create_account(handle, display_name, invite, now_ms(),
                                           secret_hash(token), keys, device_name);
  if (!account) throw ApiError(403, "bad_invite", "invite code is wrong, used up or expired");
  // Runs only after create_account returned an account.
  s_.invite_used();
  s_.log("info", "@" + handle + " joined" + (account->is_admin ? " as the admin" : ""));
  return json_response(Json{{"accountId", account->id},
                            {"deviceId", 1},
                            {"token", token},
                            {"handle", account->handle},
                            {"displayName", account->display_name},
                            {"isAdmin", account->is_admin}});
}

HttpResponse Api::me(const Caller& c) {
  return json_response(Json{{"accountId", c.account.id},
                            {"deviceId", c.device.device_id},
                            {"handle", c.account.handle},
                            {"displayName", c.account.display_name},
                            {"isAdmin", c.account.is_admin}});
}

HttpResponse Api::update_me(const Caller& c, const HttpRequest& r) {
  Json body = parse_object(r.body);
  // With "" as fallback, a missing or blank displayName reaches the check below as empty and
  // becomes 400.
  std::string name = read_name(body, "displayName", "");
  if (name.empty()) throw bad_request("displayName is missing");
  s_.store().set_display_name(c.account.id, name);
  return json_response(Json::object());
}

// Connections are closed before the store delete, and the files named by delete_account are
// removed afterwards. When no accounts remain, a fresh first invite is created and printed to
// stderr, so someone can register again.
void Api::remove_account(const std::string& account_id) {
  s_.disconnect(account_id, 0, kCloseForbidden);
  s_.remove_files(s_.store().delete_account(account_id));
  if (s_.store().account_count() == 0) {
    std::string code = s_.ensure_first_invite();
    std::fprintf(stderr, "server: no accounts left; the first account's invite is %s\n",
                 code.c_str());
  }
}

HttpResponse Api::delete_me(const Caller& c) {
  // Only device 1 may delete the account.
  if (c.device.device_id != 1) {
    throw ApiError(403, "not_primary", "delete the account from its main device");
  }
  // An admin may delete itself only when it is the last account. Removing that last account then
  // triggers the new first invite in remove_account.
  if (c.account.is_admin && s_.store().account_count() > 1) {
    throw ApiError(
        409, "members_remain",
        "you run this server: remove the other members first, or reset the whole server");
  }
  remove_account(c.account.id);
  s_.log("info", "@" + c.account.handle + " deleted their account");
  return json_response(Json::object());
}

HttpResponse Api::user(const Caller& c, const std::optional<Account>& a) {
  if (!a) throw ApiError(404, "not_found", "there is no such account on this server");
  return json_response(Json{{"accountId", a->id},
                            {"handle", a->handle},
                            {"displayName", a->display_name},
                            {"reachable", s_.reachable(c.account.id, a->id)}});
}

// An account counts as online when any of its device numbers is online.
HttpResponse Api::users(const Caller&) {
  Json list = Json::array();
  for (const auto& a : s_.store().accounts()) {
    bool online = false;
    for (uint32_t d : s_.device_numbers(a.id)) online = online || s_.online(DeviceRef{a.id, d});
    list.push_back(Json{{"accountId", a.id},
                        {"handle", a.handle},
                        {"displayName", a.display_name},
                        {"online", online}});
  }
  return json_response(Json{{"users", list}});
}

// caps is keyed by the device number as text, e.g. {"devices":[1,3],"caps":{"1":[...],"3":[...]}}.
HttpResponse Api::devices_of(const Caller&, const std::string& account_id) {
  if (!s_.store().account(account_id)) {
    throw ApiError(404, "not_found", "there is no such account on this server");
  }
  Json devices = Json::array();
  Json caps = Json::object();
  for (const auto& d : s_.store().devices(account_id)) {
    devices.push_back(d.device_id);
    caps[std::to_string(d.device_id)] = caps_json(d.caps);
  }
  return json_response(Json{{"devices", devices}, {"caps", caps}});
}

HttpResponse Api::my_devices(const Caller& c) {
  Json devices = Json::array();
  for (const auto& d : s_.store().devices(c.account.id)) {
    devices.push_back(Json{{"deviceId", d.device_id},
                           {"name", d.name},
                           {"online", s_.online(DeviceRef{d.account_id, d.device_id})},
                           {"lastSeen", d.last_seen}});
  }
  return json_response(Json{{"devices", devices}, {"current", c.device.device_id}});
}

HttpResponse Api::unlink_device(const Caller& c, const std::string& device) {
  // Bad device text has already become a 404 inside device_number.
  uint32_t n = device_number(device);
  if (n == 1) {
    throw ApiError(403, "not_allowed",
                   "the main device cannot be unlinked: delete the account instead");
  }
  // Device 1 may unlink any other device, and any other device may unlink only itself. Device 3
  // unlinking 3 passes, while device 3 unlinking 2 gets 403.
  if (n != c.device.device_id && c.device.device_id != 1) {
    throw ApiError(403, "not_primary", "unlink other devices from the main device");
  }
  if (!s_.store().delete_device(c.account.id, n)) {
    throw ApiError(404, "no_device", "there is no such device");
  }
  // The store row is deleted first, then the device's connections are closed and the account's
  // presence is resent.
  s_.disconnect(c.account.id, n, kCloseForbidden);
  s_.send_presence(c.account.id);
  s_.log("info", "@" + c.account.handle + " unlinked device " + std::to_string(n));
  return json_response(Json::object());
}

HttpResponse Api::new_link_code(const Caller& c) {
  if (c.device.device_id != 1) {
    throw ApiError(403, "not_primary", "link new devices from your phone");
  }
  // A 16-character code; only its hash is stored, with an expiry of now plus link_code_seconds ×
  // 1000 ms.
  std::string code = new_code(16);
  s_.store().add_link_code(secret_hash(code), c.account.id,
                           now_ms() + s_.limits().link_code_seconds * 1000);
  return json_response(Json{{"code", group_code(code)}});
}

// Lets a new device show whose account a code belongs to without using the code up.
HttpResponse Api::link_code_owner(const HttpRequest& r) {
  Json body = parse_object(r.body);
  std::string code = normalize_code(get_string(body, "linkCode", 64));
  auto owner = s_.store().link_code_owner(secret_hash(code), now_ms());
  std::optional<Account> a;
  if (owner) a = s_.store().account(*owner);
  if (!a) throw ApiError(404, "not_found", "that link code is wrong or expired");
  return json_response(Json{{"handle", a->handle}, {"displayName", a->display_name}});
}

// The identity key must equal device 1's, so every device of an account shares one identity. The
// code is dropped only after add_device succeeds, so a mismatch or a full account leaves it usable
// until it expires.
HttpResponse Api::link_device(const HttpRequest& r) {
  Json body = parse_object(r.body);
  std::string code = normalize_code(get_string(body, "linkCode", 64));
  auto hash = secret_hash(code);
  auto owner = s_.store().link_code_owner(hash, now_ms());
  std::optional<Account> a;
  if (owner) a = s_.store().account(*owner);
  if (!a) throw ApiError(404, "not_found", "that link code is wrong or expired");
  KeyUpload keys = parse_key_upload(body, s_.limits().keys_per_upload);
  if (!keys.complete()) throw bad_request("the key upload is incomplete");
  auto main_identity = s_.store().identity_key(a->id, 1);
  if (!main_identity || *main_identity != *keys.identity_key) {
    throw ApiError(400, "identity_mismatch", "this device's identity is not the account's");
  }
  std::string name = read_name(body, "name", "computer");
  std::string token = new_token();
  auto device = s_.store().add_device(a->id, name, secret_hash(token), keys, now_ms(),
                                      s_.limits().devices_per_account);
  if (!device)
    throw ApiError(409, "too_many_devices", "this account has as many devices as it can have");
  s_.store().drop_link_code(hash);
  s_.log("info", "@" + a->handle + " linked device " + std::to_string(*device));
  return json_response(Json{{"accountId", a->id},
                            {"deviceId", *device},
                            {"token", token},
                            {"handle", a->handle},
                            {"displayName", a->display_name},
                            {"isAdmin", a->is_admin}});
}

HttpResponse Api::provision(const Caller&, const std::string& address, const HttpRequest& r) {
  Json body = parse_object(r.body);
  std::string message = get_string(body, "body", s_.limits().json_body);
  if (message.empty()) throw bad_request("body is empty");
  // is_uuid is checked first, so s_.provision is only called with a well-formed address. Its false
  // answer, like a malformed address, becomes 404.
  if (!is_uuid(address) || !s_.provision(address, message)) {
    throw ApiError(404, "not_found", "nobody is waiting at that address: show a new code");
  }
  return json_response(Json::object());
}

// An empty body means all defaults. uses is limited to 1..1000 with a default of 1, and hours to
// 1..720 with a default of 24. With 24 hours the expiry is now + 24 × 3600 × 1000 = now +
// 86,400,000 ms.
HttpResponse Api::create_invite(const Caller& c, const HttpRequest& r) {
  Json body = r.body.empty() ? Json::object() : parse_object(r.body);
  int64_t uses = opt_int(body, "uses", 1, 1000).value_or(1);
  int64_t hours = opt_int(body, "expiresInHours", 1, 720).value_or(24);
  Invite invite{new_code(12), uses, now_ms() + hours * 3600 * 1000, c.account.id};
  s_.store().add_invite(invite);
  return json_response(Json{{"code", group_code(invite.code)}, {"expiresAt", invite.expires_at}});
}

HttpResponse Api::list_invites(const Caller&) {
  Json list = Json::array();
  for (const auto& i : s_.store().open_invites(now_ms())) {
    std::string by;
    // createdBy stays "" when the creator is blank or the account is gone.
    if (!i.created_by.empty()) {
      if (auto a = s_.store().account(i.created_by)) by = a->handle;
    }
    list.push_back(Json{{"code", group_code(i.code)},
                        {"usesLeft", i.uses_left},
                        {"expiresAt", i.expires_at},
                        {"createdBy", by}});
  }
  return json_response(Json{{"invites", list}});
}

HttpResponse Api::revoke_invite(const Caller&, const std::string& code) {
  // The path code is normalized, so a grouped "ABCD-EFGH-JKMN" matches its stored bare form.
  if (!s_.store().revoke_invite(normalize_code(code))) {
    throw ApiError(404, "not_found", "there is no such invite");
  }
  return json_response(Json::object());
}

}  // namespace tl::server
