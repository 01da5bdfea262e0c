#pragma once
// One open WebSocket as the server's logic sees it. The network layer implements it; writes
// are queued and bounded there (a socket that cannot keep up is closed, and what it missed
// stays queued in the database).

#include <string>

namespace tl::server {

class LiveLink {
 public:
  virtual ~LiveLink() = default;
  virtual void send_text(std::string frame) = 0;
  virtual void close(int code, std::string reason) = 0;
};

// Close codes.
inline constexpr int kCloseBadLogin = 4001;   // unknown token
inline constexpr int kCloseForbidden = 4003;  // device or account removed
inline constexpr int kClosePolicy = 1008;     // protocol misuse, time-out, slow reader

}  // namespace tl::server
