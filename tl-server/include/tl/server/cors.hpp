#pragma once
// Cross-origin access for the desktop page, which runs at its own origin (app://localhost,
// or "null" for some webviews) and calls this server with fetch().
//
// Every account call carries its bearer token in the Authorization header; the server sets no
// cookies and reads no ambient credentials. A page from any other origin can therefore do
// nothing through a browser that it could not do with a plain HTTP client, so the answers allow
// every origin ("*") without Access-Control-Allow-Credentials.

#include <string>
#include <utility>
#include <vector>

#include "tl/server/http_types.hpp"

namespace tl::server {

// Headers every HTTP answer carries, errors included (so the page can read their bodies).
const std::vector<std::pair<std::string, std::string>>& cors_headers();

// The answer to a preflight OPTIONS request: 204 with the allowed methods and headers.
HttpResponse preflight_response();

}  // namespace tl::server
