/*
 * Ties the store to live connections. It owns the Store opened under the data directory, the rate
 * limiters built from the configured limits, the map of attached live sessions keyed by device,
 * and the table of provisioning links. deliver checks recipient, device and reachability, then
 * either pushes an ephemeral message to a live session or queues it and pumps the session. attach
 * and detach keep the live map current, and the presence and disconnect helpers scan it by
 * account. Attachment and upload files live under files/attachments and files/uploads and are
 * removed when the store reports them expired, stale or owned by a deleted account.
 */
#include "tl/server/service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tl/server/api_error.hpp"
#include "tl/server/json_input.hpp"
#include "tl/server/live_session.hpp"
#include "tl/server/util.hpp"

namespace tl::server {

namespace fs = std::filesystem;

Service::Service(Options options, std::unique_ptr<CertificateIssuer> issuer)
    : options_(std::move(options)),
      issuer_(std::move(issuer)),
      started_at_(now_ms()),
      anonymous_(options_.limits.anonymous),
      sealed_(options_.limits.sealed),
      account_(options_.limits.account),
      sends_(options_.limits.sends) {
  // The file directories and the database are created before anything reads them. The server id is
  // generated once and kept in meta, so it stays the same across restarts.
  fs::create_directories(options_.data_dir / "files" / "attachments");
  fs::create_directories(options_.data_dir / "files" / "uploads");
  store_ = std::make_unique<Store>(options_.data_dir / "server.db");
  if (auto id = store_->meta("server_id")) {
    server_id_ = *id;
  } else {
    server_id_ = new_uuid();
    store_->set_meta("server_id", server_id_);
  }
}

Service::~Service() = default;

std::string Service::public_url() const {
  if (!options_.public_url.empty()) return options_.public_url;
  std::string host = options_.listen_host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return "https://" + host + ":" + std::to_string(options_.listen_port);
}

fs::path Service::attachment_path(const std::string& id) const {
  return options_.data_dir / "files" / "attachments" / id;
}

fs::path Service::upload_path(const std::string& id) const {
  return options_.data_dir / "files" / "uploads" / id;
}

void Service::remove_files(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    // Ids that are not UUIDs are skipped, so only names of that form are joined onto the file
    // directories. Both directories are tried and removal errors are ignored, since an id may have
    // a file in either or neither.
    if (!is_uuid(id)) continue;
    std::error_code ec;
    fs::remove(attachment_path(id), ec);
    fs::remove(upload_path(id), ec);
  }
}

std::vector<uint32_t> Service::device_numbers(const std::string& account_id) {
  std::vector<uint32_t> out;
  for (const auto& d : store_->devices(account_id)) out.push_back(d.device_id);
  return out;
}

bool Service::admin_private() {
  return store_->meta("admin_private").value_or("0") == "1";
}

void Service::set_admin_private(bool on) {
  store_->set_meta("admin_private", on ? "1" : "0");
}

// While admin_private is on, a non-admin can reach an admin account only after that admin has sent
// to them, which deliver records through mark_contacted. Sending to oneself or to a non-admin is
// always allowed.
bool Service::reachable(const std::string& from, const std::string& to) {
  if (from == to || !admin_private()) return true;
  auto target = store_->account(to);
  if (!target || !target->is_admin) return true;
  return store_->contacted(to, from);
}

SendResult Service::deliver(const std::optional<DeviceRef>& from, const SendRequest& r) {
  auto recipient = store_->account(r.to);
  if (!recipient) throw ApiError(404, "no_recipient", "there is no such account on this server");
  SendResult result;
  result.devices = device_numbers(r.to);
  DeviceRef to{r.to, r.device};
  if (!store_->device(r.to, r.device)) {
    throw ApiError(404, "no_device", "that device is not on this account any more");
  }
  // Sends without a sender skip the reachability check and are stored with an empty sender and
  // device 0.
  if (from && !reachable(from->account_id, r.to)) {
    throw ApiError(403, "not_reachable",
                   "this person takes messages only from people they wrote to");
  }
  Envelope e;
  e.sender = from ? from->account_id : std::string();
  e.sender_device = from ? from->device_id : 0;
  e.type = r.type;
  e.body = r.body;
  e.ts = now_ms();
  result.ts = e.ts;
  auto it = live_.find(key(to));
  result.online = it != live_.end();
  // Ephemeral envelopes are never stored. They reach the device only if it is connected now, and
  // they get no server_id. Other envelopes are queued under the device's count and byte caps, and
  // a connected session is pumped to send them.
  if (r.ephemeral) {
    if (it != live_.end()) it->second->push(e, true);
  } else {
    auto seq = store_->enqueue(to, e, limits().queue_envelopes, limits().queue_bytes);
    if (!seq)
      throw ApiError(429, "queue_full",
                     "their device has too many waiting messages: try again later");
    result.server_id = std::to_string(*seq);
    if (it != live_.end()) it->second->pump();
  }
  // Only an admin sending to someone else records the contact that later lets that person reach
  // the admin.
  if (from && from->account_id != r.to) {
    auto sender = store_->account(from->account_id);
    if (sender && sender->is_admin) store_->mark_contacted(from->account_id, r.to);
  }
  return result;
}

void Service::attach(LiveSession* session) {
  auto k = key(session->device());
  auto it = live_.find(k);
  // A second login for the same device replaces the first, and the old session is closed with code
  // 4409. Because detach erases only an entry that still points to the session it was given, the
  // replaced session cannot remove its successor.
  if (it != live_.end() && it->second != session) {
    LiveSession* old = it->second;
    live_.erase(it);
    old->link().close(4409, "this device logged in again");
  }
  live_[k] = session;
}

void Service::detach(LiveSession* session) {
  auto it = live_.find(key(session->device()));
  if (it != live_.end() && it->second == session) live_.erase(it);
}

bool Service::online(const DeviceRef& d) const {
  return live_.count(key(d)) > 0;
}

void Service::send_presence(const std::string& account_id) {
  if (stopping_) return;
  std::vector<LiveSession*> sessions;
  Json online = Json::array();
  Json apps = Json::object();
  auto prefix = account_id + ".";
  // Walks the ordered map from the first key at or after "<account_id>." and stops at the first
  // key without that prefix. The dot keeps account "ab" from matching keys of account "abc".
  for (auto it = live_.lower_bound(prefix); it != live_.end() && it->first.rfind(prefix, 0) == 0;
       ++it) {
    LiveSession* s = it->second;
    sessions.push_back(s);
    online.push_back(s->device().device_id);
    if (!s->app().empty()) apps[std::to_string(s->device().device_id)] = s->app();
  }
  // One frame lists every connected device of the account, plus the app of each that reported one,
  // and is sent to each of those sessions.
  std::string frame = Json{{"t", "presence"}, {"online", online}, {"apps", apps}}.dump();
  for (auto* s : sessions) s->link().send_text(frame);
}

void Service::disconnect(const std::string& account_id, uint32_t device, int code) {
  std::vector<LiveSession*> victims;
  auto prefix = account_id + ".";
  for (auto it = live_.lower_bound(prefix); it != live_.end() && it->first.rfind(prefix, 0) == 0;
       ++it) {
    // Device 0 selects every session of the account. Sessions are gathered before any is closed,
    // so the map is not walked while closing.
    if (device == 0 || it->second->device().device_id == device) victims.push_back(it->second);
  }
  for (auto* s : victims) s->link().close(code, "this device was removed");
}

void Service::disconnect_all(int code) {
  std::vector<LiveSession*> victims;
  for (auto& [k, s] : live_) victims.push_back(s);
  for (auto* s : victims) s->link().close(code, "the server was reset");
}

std::optional<std::string> Service::open_provisioning(LiveLink* link) {
  // Refuses once provisioning_sockets links are open; otherwise a fresh UUID becomes the link's
  // address.
  if (static_cast<int64_t>(provisioning_.size()) >= limits().provisioning_sockets)
    return std::nullopt;
  std::string address = new_uuid();
  provisioning_[address] = link;
  return address;
}

void Service::close_provisioning(const std::string& address) {
  provisioning_.erase(address);
}

bool Service::provision(const std::string& address, const std::string& body) {
  auto it = provisioning_.find(address);
  if (it == provisioning_.end()) return false;
  LiveLink* link = it->second;
  provisioning_.erase(it);  // one message per address
  link->send_text(Json{{"t", "message"}, {"body", body}}.dump());
  return true;
}

std::string Service::ensure_first_invite() {
  fs::path file = options_.data_dir / "first-invite";
  // Once any account exists, the invite file is deleted and an empty string is returned. Callers
  // therefore get text only from a server with no accounts.
  if (store_->account_count() > 0) {
    std::error_code ec;
    fs::remove(file, ec);
    return {};
  }
  std::string code;
  // A stored first invite is reused while still usable. Otherwise a 12-character code with one use
  // and expires_at 0 (no expiry) is created and remembered in meta.
  if (auto old = store_->meta("first_invite"); old && store_->usable_invite(*old, now_ms())) {
    code = *old;
  } else {
    code = new_code(12);
    store_->add_invite(Invite{code, 1, 0, ""});
    store_->set_meta("first_invite", code);
  }
  std::string text = group_code(code);
  // Written afresh each time, created with mode 0600 before anything is in it.
  std::error_code ec;
  fs::remove(file, ec);
  // With O_EXCL after the remove, the open fails rather than reusing a file that reappeared in
  // between. A short write also throws.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("server: cannot write " + file.string());
  std::string line = text + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!ok) throw std::runtime_error("server: cannot write " + file.string());
  return text;
}

void Service::invite_used() {
  if (store_->account_count() > 0) {
    std::error_code ec;
    fs::remove(options_.data_dir / "first-invite", ec);
  }
}

void Service::sweep() {
  int64_t now = now_ms();
  remove_files(store_->expire_attachments(now));
  // Uploads untouched for upload_idle_seconds are dropped. The limit is converted to milliseconds
  // to match now_ms: 3600 seconds puts the cutoff 3,600,000 ms back.
  remove_files(store_->stale_uploads(now - limits().upload_idle_seconds * 1000));
}

void Service::log(const std::string& level, const std::string& msg) {
  // The level reaches only the store, which keeps just the newest log_lines rows.
  std::fprintf(stderr, "server: %s\n", msg.c_str());
  store_->log(now_ms(), level, msg, limits().log_lines);
}

}  // namespace tl::server
