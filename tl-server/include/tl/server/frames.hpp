#pragma once
// Frames of the live WebSocket, client to server, read with every bound checked.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tl/server/service.hpp"

namespace tl::server {

inline constexpr size_t kMaxCaps = 16;
inline constexpr size_t kMaxAckIds = 1000;

struct AuthFrame {
  std::string token;
  std::vector<std::string> caps;  // capability words, each 1..32 of a-z0-9_-
  std::string app;                // app version text, or empty
};

struct SendFrame {
  std::string id;  // the client's request id, echoed in `sent` or the error
  SendRequest request;
};

struct AckFrame {
  std::vector<int64_t> ids;
};

struct PingFrame {};

// A frame that could not be read: the error to answer (with the request id when one was read).
struct BadFrame {
  std::string id;
  std::string message;
};

using ClientFrame = std::variant<AuthFrame, SendFrame, AckFrame, PingFrame, BadFrame>;

ClientFrame parse_client_frame(std::string_view text, size_t max_body);

// Alert classes a `send` may carry.
bool is_alert(std::string_view alert);
// App version text: 1-4 digits "." 1-4 digits "." 1-6 digits.
bool is_app_version(std::string_view text);
// Strict standard Base64 shape (alphabet, padding, length multiple of 4), without decoding.
bool is_base64_text(std::string_view text);

}  // namespace tl::server
