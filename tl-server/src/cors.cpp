#include "tl/server/cors.hpp"

namespace tl::server {

const std::vector<std::pair<std::string, std::string>>& cors_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Access-Control-Allow-Origin", "*"},
      {"Access-Control-Expose-Headers", "Content-Length, Content-Range, Accept-Ranges"},
  };
  return headers;
}

HttpResponse preflight_response() {
  HttpResponse r;
  r.status = 204;
  r.content_type = "text/plain";
  r.headers = cors_headers();
  r.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  r.headers.emplace_back("Access-Control-Allow-Headers", "Authorization, Content-Type, Range");
  // Browsers keep a preflight for at most this long (most cap it lower); one per endpoint and
  // method instead of one per request keeps sending fast.
  r.headers.emplace_back("Access-Control-Max-Age", "86400");
  return r;
}

}  // namespace tl::server
