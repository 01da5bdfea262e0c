// The admin's endpoints: status, members and their devices, settings, reset and the log.
#include <filesystem>

#include "tl/server/api.hpp"
#include "tl/server/api_error.hpp"
#include "tl/server/util.hpp"

namespace tl::server {

namespace fs = std::filesystem;

namespace {
// Count passed to log_lines for the admin log view.
constexpr int64_t kLogLinesShown = 500;
}

// online counts accounts with at least one online device, not devices. Uptime is whole seconds
// since started_at. callsNow, videoNow and turn are fixed values.
HttpResponse Api::admin_status() {
  auto accounts = s_.store().accounts();
  int64_t online = 0;
  for (const auto& a : accounts) {
    bool any = false;
    for (uint32_t d : s_.device_numbers(a.id)) any = any || s_.online(DeviceRef{a.id, d});
    online += any ? 1 : 0;
  }
  auto usage = s_.store().storage();
  return json_response(Json{{"accounts", accounts.size()},
                            {"online", online},
                            {"callsNow", 0},
                            {"videoNow", 0},
                            {"queuedMessages", s_.store().queued_total()},
                            {"storage", Json{{"bytes", usage.bytes}, {"files", usage.files}}},
                            {"uptimeSeconds", (now_ms() - s_.started_at()) / 1000},
                            {"turn", false}});
}

HttpResponse Api::admin_accounts() {
  Json list = Json::array();
  for (const auto& a : s_.store().accounts()) {
    auto devices = s_.store().devices(a.id);
    bool online = false;
    int64_t last_seen = 0;
    // lastSeen is the latest value over the account's devices, and stays 0 for an account with
    // none.
    for (const auto& d : devices) {
      online = online || s_.online(DeviceRef{a.id, d.device_id});
      last_seen = std::max(last_seen, d.last_seen);
    }
    list.push_back(Json{{"accountId", a.id},
                        {"handle", a.handle},
                        {"displayName", a.display_name},
                        {"isAdmin", a.is_admin},
                        {"online", online},
                        {"lastSeen", last_seen},
                        {"devices", devices.size()},
                        {"createdAt", a.created_at}});
  }
  return json_response(Json{{"accounts", list}});
}

HttpResponse Api::admin_devices(const std::string& account_id) {
  if (!s_.store().account(account_id)) throw ApiError(404, "not_found", "there is no such account");
  Json list = Json::array();
  for (const auto& d : s_.store().devices(account_id)) {
    list.push_back(Json{{"deviceId", d.device_id},
                        {"name", d.name},
                        {"online", s_.online(DeviceRef{account_id, d.device_id})},
                        {"lastSeen", d.last_seen}});
  }
  return json_response(Json{{"devices", list}});
}

HttpResponse Api::admin_remove_account(const Caller& c, const std::string& account_id) {
  // The admin's own account is refused here; delete_me and admin_reset are the routes that end it.
  if (account_id == c.account.id) {
    throw ApiError(403, "not_allowed", "the admin's own account cannot be removed here");
  }
  auto a = s_.store().account(account_id);
  if (!a) throw ApiError(404, "not_found", "there is no such account");
  remove_account(account_id);
  s_.log("info", "the admin removed @" + a->handle);
  return json_response(Json::object());
}

HttpResponse Api::admin_remove_device(const Caller& c, const std::string& account_id,
                                      const std::string& device) {
  // The account is checked before the device text, so an unknown account gets 404 even with a
  // malformed device number.
  auto a = s_.store().account(account_id);
  if (!a) throw ApiError(404, "not_found", "there is no such account");
  uint32_t n = device_number(device);
  if (account_id == c.account.id || n == 1) {
    throw ApiError(403, "not_allowed",
                   "main devices and the admin's own devices cannot be removed here");
  }
  if (!s_.store().delete_device(account_id, n))
    throw ApiError(404, "no_device", "there is no such device");
  s_.disconnect(account_id, n, kCloseForbidden);
  s_.send_presence(account_id);
  s_.log("info", "the admin signed device " + std::to_string(n) + " out of @" + a->handle);
  return json_response(Json::object());
}

HttpResponse Api::admin_settings() {
  return json_response(Json{{"adminPrivate", s_.admin_private()}});
}

HttpResponse Api::admin_set_settings(const HttpRequest& r) {
  Json body = parse_object(r.body);
  // Only a real JSON boolean is taken. The reply reuses admin_settings to show the stored value.
  if (!body.contains("adminPrivate") || !body["adminPrivate"].is_boolean()) {
    throw bad_request("adminPrivate must be true or false");
  }
  s_.set_admin_private(body["adminPrivate"].get<bool>());
  return admin_settings();
}

HttpResponse Api::admin_reset(const Caller& c, const HttpRequest& r) {
  Json body = parse_object(r.body);
  // The phrase must match exactly; a missing confirm reads as "" and fails.
  if (opt_string(body, "confirm", 64).value_or("") != "RESET SERVER") {
    throw ApiError(400, "bad_confirm", "type RESET SERVER to confirm");
  }
  // Everyone is disconnected before the store is reset, then the attachment and upload directories
  // are emptied.
  s_.disconnect_all(kCloseBadLogin);
  s_.store().reset();
  // Each directory is the parent of the path built for an empty name. Removal errors land in ec
  // and are ignored, so one entry that cannot be removed does not stop the rest.
  for (const auto& dir : {s_.attachment_path("").parent_path(), s_.upload_path("").parent_path()}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove(entry.path(), ec);
  }
  // The new first invite is returned only in this response.
  std::string invite = s_.ensure_first_invite();
  s_.log("warn", "@" + c.account.handle + " reset the server");
  return json_response(Json{{"adminInvite", invite}});
}

HttpResponse Api::admin_log() {
  Json lines = Json::array();
  for (const auto& l : s_.store().log_lines(kLogLinesShown)) {
    lines.push_back(Json{{"ts", l.ts}, {"level", l.level}, {"msg", l.msg}});
  }
  return json_response(Json{{"lines", lines}});
}

}  // namespace tl::server
