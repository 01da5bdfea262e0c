#include "tl/store/server_host.hpp"

namespace tl::server {

std::optional<std::string> https_host(std::string_view address) {
  constexpr std::string_view kScheme = "https://";
  if (!address.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = address.substr(kScheme.size());
  const size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (authority.empty() || authority.size() > kMaxServerHost) return std::nullopt;
  std::string host;
  host.reserve(authority.size());
  for (char c : authority) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
    if (!allowed) return std::nullopt;  // also "@" (user information) and "[" (IPv6)
    host += c;
  }
  return host;
}

}  // namespace tl::server
