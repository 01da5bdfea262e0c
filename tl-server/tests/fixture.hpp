#pragma once
// A real server on 127.0.0.1 (ephemeral port, local test CA) in a temporary data folder, and
// helpers that make members with plausible key uploads.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tl/server/options.hpp"
#include "tl/server/server.hpp"
#include "tls_client.hpp"

namespace tl::server::test {

class TestServer {
 public:
  explicit TestServer(const std::function<void(Limits&)>& tune = {});
  ~TestServer();

  // Stops and starts again on the same data folder (a new port).
  void restart();
  void stop();

  uint16_t port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& ca() const { return ca_; }
  std::string first_invite() const { return server_ ? server_->first_invite() : std::string(); }

  HttpClient http() const { return HttpClient(port_, ca_); }
  std::unique_ptr<WsClient> ws(const std::string& path = "/v2/ws") const {
    return std::make_unique<WsClient>(port_, ca_, path);
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path ca_;
  Options options_;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;
};

struct Member {
  std::string account_id;
  std::string token;
  std::string handle;
  uint32_t device = 1;
  bool is_admin = false;
  std::string identity;  // Base64 identity key
};

// A key upload in the shape devices send: an identity key (made when empty), registration id,
// signed pre-key, last-resort Kyber key and `count` one-time keys of each kind from first_id.
Json key_upload(uint32_t first_id, int count, std::string identity = "", bool full = true);

// Registers a member with the given invite (the server's first invite when empty).
Member register_member(const TestServer& server, const std::string& handle,
                       const std::string& invite = "");
// An invite made by the admin.
std::string make_invite(const TestServer& server, const Member& admin, int uses = 1);
// A logged-in live socket (after `ready`) for the member.
std::unique_ptr<WsClient> live(const TestServer& server, const Member& m,
                               const std::string& app = "0.1.175");

}  // namespace tl::server::test
