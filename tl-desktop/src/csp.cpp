#include "tl/desktop/assets.hpp"

namespace tl::desktop::assets {

std::string content_security_policy(std::string_view default_server) {
  std::string servers = "https: wss:";
  if (default_server.starts_with("https://")) {
    const std::string_view authority = default_server.substr(8);
    servers = "https://" + std::string(authority) + " wss://" + std::string(authority);
  }
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "font-src 'self' data:; img-src 'self' blob: data:; "
         "media-src 'self' blob: tlstream: http://tlstream.localhost; "
         "connect-src ipc: http://ipc.localhost tldrop: tlvideo: http://tlvideo.localhost " +
         servers + "; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace tl::desktop::assets
