#pragma once
// The host name (with port) of an https server address: the only form in which the host
// ever names a server.

#include <optional>
#include <string>
#include <string_view>

namespace tl::server {

inline constexpr size_t kMaxServerHost = 260;

// "https://Chat.Example.org:8443/x" gives "chat.example.org:8443". Anything that does not
// begin with "https://", has no authority, carries user information, is longer than 260
// bytes, or holds a character other than ASCII letters, digits, "-", "." and ":" gives nothing.
std::optional<std::string> https_host(std::string_view address);

}  // namespace tl::server
