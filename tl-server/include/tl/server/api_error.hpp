#pragma once
// The one failure every request and frame can end with: an HTTP status, a short code the
// client acts on, and a sentence for people.

#include <stdexcept>
#include <string>

namespace tl::server {

class ApiError : public std::runtime_error {
 public:
  ApiError(int status, std::string code, std::string message)
      : std::runtime_error(message), status_(status), code_(std::move(code)) {}
  int status() const noexcept { return status_; }
  const std::string& code() const noexcept { return code_; }

 private:
  int status_;
  std::string code_;
};

inline ApiError bad_request(std::string message) {
  return ApiError(400, "bad_request", std::move(message));
}

}  // namespace tl::server
