#pragma once
// A request and a response as the server's logic sees them, apart from any network library.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tl::server {

struct HttpRequest {
  std::string method;         // "GET", "POST", ...
  std::string target;         // path and query as received
  std::string authorization;  // the header's value, or empty
  std::string range;          // the Range header's value, or empty
  std::string remote;         // the peer's address (for rate limits)
  std::string body;
};

// Part of a file sent as the body (for attachment downloads).
struct FileSlice {
  std::filesystem::path path;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<FileSlice> file;
};

}  // namespace tl::server
