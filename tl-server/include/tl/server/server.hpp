#pragma once
// The running server: TLS listener, HTTP/1.1 and WebSocket sessions on one network thread, and
// the periodic sweep. Construction opens the data folder (first start creates the database,
// the server id, the certificate keys and the first-account invite).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tl/server/options.hpp"

namespace tl::server {

class Server {
 public:
  // options.cert and options.key must name the TLS certificate chain and key (see dev_tls.hpp
  // for --dev-tls). Throws std::runtime_error when the data folder or TLS files are unusable.
  explicit Server(Options options);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Binds and starts the network thread; answers the bound port.
  uint16_t start();
  // Stops the network thread and closes every connection (idempotent).
  void stop();

  // The first-account invite while no account exists, else empty.
  const std::string& first_invite() const;

  struct Impl;  // the network layer's state

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tl::server
