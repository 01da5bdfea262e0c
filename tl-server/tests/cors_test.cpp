// The desktop page calls the server from its own origin: preflights are answered and every
// answer, errors included, may be read by it.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace tl::server::test {
namespace {

// Sends an OPTIONS request with no body or token, carrying the Origin and the two
// Access-Control-Request headers a browser adds to a preflight.
Response preflight(HttpClient& http, const std::string& target, const std::string& origin,
                   const std::string& method, const std::string& headers) {
  return http.send({"OPTIONS", target, "", "", "", true},
                   {{"Origin", origin},
                    {"Access-Control-Request-Method", method},
                    {"Access-Control-Request-Headers", headers}});
}

// Tells whether `word` is a whole item of a comma-separated header value, ignoring case. Both
// strings are lowercased, and a match counts only when it starts the value or follows a space or
// comma, and ends the value or is followed by a comma. For example, "GET, PUT" lists "put", but
// "GET,PUTX" does not.
bool lists(const std::string& header, const std::string& word) {
  std::string h;
  std::string w;
  for (char c : header) h += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char c : word) w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = 0;
  while ((at = h.find(w, at)) != std::string::npos) {
    bool start = at == 0 || h[at - 1] == ' ' || h[at - 1] == ',';
    bool end = at + w.size() == h.size() || h[at + w.size()] == ',';
    if (start && end) return true;
    // After a rejected occurrence, the search resumes past it so that a later whole-item
    // occurrence can still be found.
    at += w.size();
  }
  return false;
}

// Every API path must get a 204 with a wildcard origin, the asked method and both asked headers
// allowed, no credentials flag and a positive max-age.
TEST(Cors, PreflightsAreAnsweredForThePagesOrigins) {
  TestServer server;
  HttpClient http = server.http();
  struct Case {
    const char* target;
    const char* origin;
    const char* method;
  };
  // The "null" origin and a path with no endpoint behind it are expected to be answered exactly
  // like the real routes.
  const Case cases[] = {
      {"/v2/keys", "app://localhost", "PUT"},
      {"/v2/register", "app://localhost", "POST"},
      {"/v2/me", "null", "DELETE"},
      {"/v2/sealed", "app://localhost", "POST"},
      {"/v2/attachments/abc", "app://localhost", "GET"},
      {"/v2/no-such-endpoint", "app://localhost", "GET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = preflight(http, c.target, c.origin, c.method, "authorization,content-type");
    EXPECT_EQ(res.status, 204);
    EXPECT_EQ(res.header("access-control-allow-origin"), "*");
    EXPECT_TRUE(lists(res.header("access-control-allow-methods"), c.method));
    EXPECT_TRUE(lists(res.header("access-control-allow-headers"), "Authorization"));
    EXPECT_TRUE(lists(res.header("access-control-allow-headers"), "Content-Type"));
    // Credentials must stay unset, because browsers do not accept a wildcard allow-origin together
    // with credentials.
    EXPECT_TRUE(res.header("access-control-allow-credentials").empty());
    // std::stoi throws on a missing or non-numeric header, so an absent max-age fails the test
    // here.
    EXPECT_GT(std::stoi(res.header("access-control-max-age")), 0);
  }
  // Outside the API there is nothing to preflight.
  auto outside = preflight(http, "/elsewhere", "app://localhost", "GET", "authorization");
  EXPECT_EQ(outside.status, 404);
}

// Errors must carry the same CORS headers as successes, or the page could not read their status or
// body. Lowering json_body to 16384 makes the 32768-byte PUT below fail the size check with 413.
TEST(Cors, EveryAnswerMayBeReadByThePage) {
  TestServer server([](Limits& l) { l.json_body = 16384; });
  HttpClient http = server.http();
  Member admin = register_member(server, "root");
  struct Case {
    const char* name;
    Request request;
    int status;
  };
  const Case cases[] = {
      {"public", {"GET", "/v2/server", "", "", "", true}, 200},
      {"signed in", {"GET", "/v2/me", "", admin.token, "", true}, 200},
      {"no token", {"GET", "/v2/me", "", "", "", true}, 401},
      {"unknown", {"GET", "/v2/nothing", "", "", "", true}, 404},
      {"too big", {"PUT", "/v2/me", std::string(32768, ' '), admin.token, "", true}, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = http.send(c.request, {{"Origin", "app://localhost"}});
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("access-control-allow-origin"), "*");
    EXPECT_TRUE(res.header("access-control-allow-credentials").empty());
    // No answer may set a cookie, whether it is a success or an error.
    EXPECT_TRUE(res.header("set-cookie").empty());
  }
}

}  // namespace
}  // namespace tl::server::test
