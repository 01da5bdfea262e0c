#pragma once
// What the network layer needs from the server's logic, behind one narrow header: answering
// REST requests, running live and provisioning sockets, and the periodic sweep.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tl/server/http_types.hpp"
#include "tl/server/live_link.hpp"
#include "tl/server/options.hpp"

namespace tl::server {

// The logic of one live socket.
class LiveHandler {
 public:
  virtual ~LiveHandler() = default;
  virtual void on_text(std::string_view frame) = 0;
  virtual void on_closed() = 0;
  virtual bool authenticated() const = 0;
};

class Core {
 public:
  // Opens the data folder: database, server id, certificate keys, first-account invite.
  explicit Core(const Options& options);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core();

  const Limits& limits() const;
  uint64_t body_limit(std::string_view method, std::string_view target) const;
  HttpResponse handle(const HttpRequest& request);
  std::unique_ptr<LiveHandler> live(LiveLink& link);
  std::optional<std::string> open_provisioning(LiveLink* link);
  void close_provisioning(const std::string& address);
  void sweep();
  void set_stopping();
  void set_listen_port(uint16_t port);
  const std::string& first_invite() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tl::server
