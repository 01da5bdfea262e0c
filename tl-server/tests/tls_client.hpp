#pragma once
// A blocking HTTPS and WebSocket client for the contract tests. It trusts only the CA file it
// is given and checks the host name, like a real client does.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tl::server::test {

using Json = nlohmann::json;

struct Response {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
  Json json() const;
  std::string header(const std::string& name) const;
};

struct Request {
  std::string method = "GET";
  std::string target;
  std::string body;
  std::string token;
  std::string range;
  bool json_body = true;
};

class HttpClient {
 public:
  HttpClient(uint16_t port, std::filesystem::path ca);
  ~HttpClient();
  // `headers`: any further request headers (name → value).
  Response send(const Request& request, const std::map<std::string, std::string>& headers = {});
  Response get(const std::string& target, const std::string& token = "");
  Response post(const std::string& target, const Json& body, const std::string& token = "");
  Response put(const std::string& target, const Json& body, const std::string& token = "");
  Response del(const std::string& target, const std::string& token = "");
  // Sends the head of a request announcing declared_length body bytes, then only `partial`,
  // and drops the connection (an interrupted upload).
  void send_cut_off(const std::string& method, const std::string& target, const std::string& token,
                    uint64_t declared_length, const std::string& partial);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class WsClient {
 public:
  // Connects to path ("/v2/ws" or "/v2/provision"); throws when the handshake fails.
  WsClient(uint16_t port, std::filesystem::path ca, const std::string& path);
  ~WsClient();
  void send(const std::string& text);
  void send(const Json& frame) { send(frame.dump()); }
  // The next text frame, or nothing after the time-out or once the socket closed.
  std::optional<std::string> next(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  std::optional<Json> next_json(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  // Waits until the server closes the socket; answers its close code (0 on time-out).
  int wait_closed(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
  bool closed() const;
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tl::server::test
