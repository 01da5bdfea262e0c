#pragma once
// The server's shared state and the operations both the REST side and the WebSocket side use:
// the store, the files, live connections, delivery of envelopes, presence, limits and the log.
// All of it runs on one thread (the network layer's), so nothing here locks.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tl/server/certificates.hpp"
#include "tl/server/live_link.hpp"
#include "tl/server/options.hpp"
#include "tl/server/rate_limiter.hpp"
#include "tl/server/store.hpp"

namespace tl::server {

class LiveSession;

struct SendRequest {
  std::string to;
  uint32_t device = 0;
  int type = 0;
  std::string body;
  bool ephemeral = false;
  std::string alert;
};

struct SendResult {
  std::string server_id;  // empty for ephemeral envelopes (never queued)
  int64_t ts = 0;
  bool online = false;
  std::vector<uint32_t> devices;
};

class Service {
 public:
  Service(Options options, std::unique_ptr<CertificateIssuer> issuer);
  ~Service();

  const Options& options() const { return options_; }
  const Limits& limits() const { return options_.limits; }
  Store& store() { return *store_; }
  const CertificateIssuer& issuer() const { return *issuer_; }
  const std::string& server_id() const { return server_id_; }
  std::string public_url() const;
  int64_t started_at() const { return started_at_; }
  void set_listen_port(uint16_t port) { options_.listen_port = port; }
  // While the server shuts down, closing sockets tell nobody about presence.
  void set_stopping() { stopping_ = true; }

  // Files.
  std::filesystem::path attachment_path(const std::string& id) const;
  std::filesystem::path upload_path(const std::string& id) const;
  void remove_files(const std::vector<std::string>& ids);

  // Rate limits.
  bool allow_anonymous(const std::string& remote) { return anonymous_.allow(remote); }
  bool allow_sealed(const std::string& remote) { return sealed_.allow(remote); }
  bool allow_account(const DeviceRef& d) { return account_.allow(key(d)); }
  bool allow_send(const DeviceRef& d) { return sends_.allow(key(d)); }

  // Queues (or, for ephemeral envelopes, pushes) one envelope. Throws ApiError with
  // no_recipient, no_device, not_reachable or queue_full.
  SendResult deliver(const std::optional<DeviceRef>& from, const SendRequest& request);
  std::vector<uint32_t> device_numbers(const std::string& account_id);

  // The admin's "only people I've written to" setting.
  bool admin_private();
  void set_admin_private(bool on);
  // Whether `from` may reach `to` (false only for a private admin who never wrote to them).
  bool reachable(const std::string& from, const std::string& to);

  // Live connections.
  void attach(LiveSession* session);  // after a good `auth`; replaces an older one
  void detach(LiveSession* session);
  bool online(const DeviceRef& d) const;
  size_t online_count() const { return live_.size(); }
  void send_presence(const std::string& account_id);
  // Closes live connections of a removed device (or all devices of an account: device 0).
  void disconnect(const std::string& account_id, uint32_t device, int code);
  void disconnect_all(int code);

  // Provisioning sockets by address.
  std::optional<std::string> open_provisioning(LiveLink* link);
  void close_provisioning(const std::string& address);
  bool provision(const std::string& address, const std::string& body);

  // The first-account invite: made when the server has no account and no open invite of its
  // own; kept in DATA/first-invite (mode 0600) until used.
  std::string ensure_first_invite();
  void invite_used();

  // Removal of expired attachments and stale uploads.
  void sweep();

  // The activity log (also written to stderr).
  void log(const std::string& level, const std::string& msg);

 private:
  static std::string key(const DeviceRef& d) {
    return d.account_id + "." + std::to_string(d.device_id);
  }

  Options options_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<CertificateIssuer> issuer_;
  std::string server_id_;
  int64_t started_at_;
  RateLimiter anonymous_;
  RateLimiter sealed_;
  RateLimiter account_;
  RateLimiter sends_;
  std::map<std::string, LiveSession*> live_;  // by device key
  std::unordered_map<std::string, LiveLink*> provisioning_;
  bool stopping_ = false;
};

}  // namespace tl::server
