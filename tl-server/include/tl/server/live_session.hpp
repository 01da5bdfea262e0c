#pragma once
// The logic of one live WebSocket (`/v2/ws`): login, sends with their confirmations, acks,
// pings, and the in-order push of queued envelopes with a bounded window of unacknowledged
// ones. The network layer feeds it text frames and implements its LiveLink.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tl/server/core.hpp"
#include "tl/server/live_link.hpp"
#include "tl/server/service.hpp"

namespace tl::server {

class LiveSession : public LiveHandler {
 public:
  // Envelopes pushed but not yet acknowledged, at most this many and this many bytes.
  static constexpr size_t kWindow = 256;
  static constexpr size_t kWindowBytes = 8u << 20;

  LiveSession(Service& service, LiveLink& link);
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;
  ~LiveSession() override;

  void on_text(std::string_view frame) override;
  // The socket is gone: leave the online set, tell the account's other devices.
  void on_closed() override;

  bool authenticated() const override { return device_.has_value(); }
  const DeviceRef& device() const { return *device_; }
  const std::string& app() const { return app_; }
  LiveLink& link() { return link_; }

  // Pushes queued envelopes that are not yet in flight, oldest first.
  void pump();
  // Pushes one envelope that is not queued (ephemeral).
  void push(const Envelope& e, bool ephemeral);

 private:
  void handle(std::string_view frame);
  void on_auth(const struct AuthFrame& f);
  void send_error(const std::string& id, const std::string& code, const std::string& message);

  Service& service_;
  LiveLink& link_;
  std::optional<DeviceRef> device_;
  std::string app_;
  bool closed_ = false;
  int64_t last_pushed_ = 0;
  std::map<int64_t, size_t> in_flight_;  // server id -> body size
  size_t in_flight_bytes_ = 0;
};

// Text of a `msg` frame.
std::string msg_frame(const Envelope& e, bool ephemeral);

}  // namespace tl::server
