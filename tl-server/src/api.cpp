/*
 * Turns each HTTP request into a JSON response. handle calls answer, then adds every CORS header
 * the response does not already carry. answer splits the target into decoded path segments after
 * "/v2/" plus a query map, answers OPTIONS with the preflight response and sends everything else
 * through dispatch. An ApiError becomes its own status and code, and any other exception is logged
 * and becomes a 500. dispatch matches method and segments to the endpoint methods, applying the
 * anonymous or sealed rate checks, or token authentication, before calling them.
 */
#include "tl/server/api.hpp"

#include <charconv>
#include <cstdio>

#include "tl/server/api_error.hpp"
#include "tl/server/cors.hpp"
#include "tl/server/util.hpp"

namespace tl::server {

HttpResponse json_response(const Json& body, int status) {
  HttpResponse r;
  // Only status and body are set here; handle merges the CORS headers in afterwards.
  r.status = status;
  r.body = body.dump();
  return r;
}

// Every error body has the same two fields: "error" holds a short machine-readable code and
// "message" holds text for people. ApiError and the fallbacks in answer and dispatch all end up
// here.
HttpResponse error_response(int status, const std::string& code, const std::string& message) {
  return json_response(Json{{"error", code}, {"message", message}}, status);
}

// Reads a device number from a path segment. Only plain decimal 1 to 127 with no leading zero and
// nothing after it passes: "7" gives 7, while "07", "0", "128", "7a", "-1" or "" all throw 404
// no_device.
uint32_t device_number(const std::string& text) {
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The text[0] test runs last, so an empty string has already failed from_chars and is never
  // indexed.
  if (ec != std::errc() || p != text.data() + text.size() || v < 1 || v > 127 || text[0] == '0') {
    throw ApiError(404, "no_device", "there is no such device");
  }
  return v;
}

namespace {

// Returns false when an escape fails to decode (percent_decode also refuses a decoded "/" or NUL),
// when the path does not start with "/v2/", or when there would be more than eight segments. On
// success parts holds the decoded segments and query holds the decoded pairs.
bool split_target(std::string_view target, std::vector<std::string>& parts,
                  std::map<std::string, std::string>& query) {
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (q != std::string_view::npos) {
    std::string_view qs = target.substr(q + 1);
    // Example: "a=1&b&a=2" leaves a mapped to "2" and b mapped to "". A later duplicate overwrites
    // an earlier one, and a key without "=" gets an empty value.
    while (!qs.empty()) {
      auto amp = qs.find('&');
      std::string_view pair = qs.substr(0, amp);
      auto eq = pair.find('=');
      std::string k;
      std::string v;
      if (!percent_decode(pair.substr(0, eq), k)) return false;
      if (eq != std::string_view::npos && !percent_decode(pair.substr(eq + 1), v)) return false;
      // Once 16 keys are stored, later pairs are ignored, even ones repeating a stored key. Their
      // escapes are still checked above, so a bad escape anywhere still fails the whole target.
      if (query.size() < 16) query[k] = v;
      if (amp == std::string_view::npos) break;
      qs.remove_prefix(amp + 1);
    }
  }
  constexpr std::string_view prefix = "/v2/";
  // "/v2" alone fails here. "/v2/" leaves an empty path and so no segments, which dispatch answers
  // with 404.
  if (path.substr(0, prefix.size()) != prefix) return false;
  path.remove_prefix(prefix.size());
  // Each slash ends a segment. "/v2/a//b/" gives "a", "", "b": the empty middle segment is kept,
  // while the trailing slash adds nothing because the loop stops once the path is empty.
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string part;
    if (!percent_decode(path.substr(0, slash), part)) return false;
    // The count is checked before pushing, so eight segments pass and a ninth fails the target.
    if (parts.size() >= 8) return false;
    parts.push_back(std::move(part));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace

// Picks the body cap from the method and the raw path alone, with no routing and no
// percent-decoding. The query is cut off first, so "/v2/attachments?x=1" still gets the small
// attachment limit. Any PUT under "/v2/uploads/" gets the piece limit, and every other request
// gets the JSON limit.
uint64_t Api::body_limit(std::string_view method, std::string_view target) const {
  const Limits& l = s_.limits();
  auto path = target.substr(0, target.find('?'));
  if (method == "POST" && path == "/v2/attachments") return l.small_attachment;
  if (method == "PUT" && path.rfind("/v2/uploads/", 0) == 0) return l.upload_piece;
  return l.json_body;
}

// Only the SHA-256 digest of the token is looked up, never the token text. A header without the
// exact "Bearer " prefix, or with more than 128 characters after it, is refused before any lookup.
// The account rate check runs only after both device and account are found, so an unknown token
// gets 401, never 429.
Api::Caller Api::authenticate(const HttpRequest& r) {
  constexpr std::string_view bearer = "Bearer ";
  std::string_view h = r.authorization;
  if (h.substr(0, bearer.size()) != bearer || h.size() > bearer.size() + 128) {
    throw ApiError(401, "unauthorized", "sign in first: this request has no valid token");
  }
  auto device = s_.store().device_by_token(secret_hash(h.substr(bearer.size())));
  if (!device) throw ApiError(401, "unauthorized", "this device's login is not known here");
  auto account = s_.store().account(device->account_id);
  if (!account) throw ApiError(401, "unauthorized", "this device's login is not known here");
  if (!s_.allow_account(*device)) {
    throw ApiError(429, "rate_limited", "too many requests: try again in a moment");
  }
  return Caller{*device, *account};
}

// Authenticates first, so a request with a missing token gets 401 and a signed-in non-admin gets
// 403.
Api::Caller Api::admin(const HttpRequest& r) {
  Caller c = authenticate(r);
  if (!c.account.is_admin) throw ApiError(403, "not_admin", "only the server's admin can do this");
  return c;
}

// The check is keyed by the remote address, for endpoints that run before any sign-in.
void Api::anonymous_limit(const HttpRequest& r) {
  if (!s_.allow_anonymous(r.remote)) {
    throw ApiError(429, "rate_limited", "too many attempts: wait a minute and try again");
  }
}

// Headers are matched by exact name: a header the endpoint set itself wins, and the default with
// the same name is skipped.
HttpResponse Api::handle(const HttpRequest& request) {
  HttpResponse response = answer(request);
  for (const auto& header : cors_headers()) {
    bool present = false;
    for (const auto& [name, value] : response.headers) present = present || name == header.first;
    if (!present) response.headers.push_back(header);
  }
  return response;
}

HttpResponse Api::answer(const HttpRequest& request) {
  try {
    Route route;
    route.request = &request;
    // Splitting runs before the OPTIONS test, so a preflight to a bad or non-"/v2/" target gets
    // the 404 rather than a preflight answer.
    if (!split_target(request.target, route.parts, route.query)) {
      return error_response(404, "not_found", "there is nothing at this address");
    }
    if (request.method == "OPTIONS") return preflight_response();
    return dispatch(route);
  } catch (const ApiError& e) {
    return error_response(e.status(), e.code(), e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "server: %s %s failed: %s\n", request.method.c_str(),
                 request.target.substr(0, request.target.find('?')).c_str(), e.what());
    return error_response(500, "server_error", "the server could not do that just now");
  }
}

// Anonymous routes come first, each behind its own rate check. Then the top segment is checked
// against a fixed list, authentication runs once, and the signed-in routes follow. When a path
// matches a route but the method does not, the answer is 405 and later routes are not tried.
HttpResponse Api::dispatch(const Route& route) {
  const HttpRequest& r = *route.request;
  const auto& p = route.parts;
  const std::string& m = r.method;
  size_t n = p.size();
  // The segment count must match exactly, and "*" accepts any segment, including an empty one.
  // {"keys","*","*"} matches "keys/abc/2" but not "keys/abc" or "keys/abc/2/x".
  auto is = [&](std::initializer_list<const char*> want) {
    if (want.size() != n) return false;
    size_t i = 0;
    for (const char* w : want) {
      if (*w != '*' && p[i] != w) return false;
      ++i;
    }
    return true;
  };
  auto method_not_allowed = [] {
    return error_response(405, "bad_method", "this address does not take that method");
  };

  if (n == 0) return error_response(404, "not_found", "there is nothing at this address");
  const std::string& top = p[0];

  if (top == "server" && n == 1) return m == "GET" ? server_info() : method_not_allowed();
  if (top == "roadmap" && n == 1) {
    return m == "GET" ? json_response(Json{{"done", Json::array()}, {"planned", Json::array()}})
                      : method_not_allowed();
  }
  if (top == "update" && n == 1) {
    return error_response(404, "not_found", "this server publishes no updates yet");
  }
  if ((top == "media" || top == "video") && n == 1) {
    return error_response(404, "not_found", "this server has no call relay yet");
  }
  if (is({"register"})) {
    if (m != "POST") return method_not_allowed();
    anonymous_limit(r);
    return register_account(r);
  }
  // Invite paths with three or more segments fall through; "invites" is not in the known list, so
  // they end as 404.
  if (top == "invites") {
    if (is({"invites", "check"})) {
      if (m != "POST") return method_not_allowed();
      anonymous_limit(r);
      return check_invite(r);
    }
    if (n == 1) {
      // admin(r) runs only after the method matched, so a wrong method gets 405 even without a
      // token.
      if (m == "POST") return create_invite(admin(r), r);
      if (m == "GET") return list_invites(admin(r));
      return method_not_allowed();
    }
    if (n == 2) return m == "DELETE" ? revoke_invite(admin(r), p[1]) : method_not_allowed();
  }
  if (is({"devices", "link-code", "owner"})) {
    if (m != "POST") return method_not_allowed();
    anonymous_limit(r);
    return link_code_owner(r);
  }
  // Only POST "/v2/devices" is anonymous. GET falls through to the signed-in my_devices route
  // below.
  if (top == "devices" && n == 1 && m == "POST") {
    anonymous_limit(r);
    return link_device(r);
  }
  if (is({"sealed"})) {
    if (m != "POST") return method_not_allowed();
    if (!s_.allow_sealed(r.remote)) {
      throw ApiError(429, "rate_limited", "too many messages at once: try again in a moment");
    }
    return sealed(r);
  }
  // The token is still required and counted against the account, but the caller is discarded:
  // download gets only the id and the request.
  if (top == "attachments" && n == 2 && m == "GET") {
    authenticate(r);
    return download(p[1], r);
  }

  // Everything below needs a signed-in device.
  static const char* const known[] = {"me",      "keys",    "users",     "certificate",
                                      "access",  "devices", "provision", "attachments",
                                      "uploads", "admin"};
  // Unknown top segments get 404 before authentication, so an unsigned request there sees 404
  // rather than 401.
  bool is_known = false;
  for (const char* k : known) is_known = is_known || top == k;
  if (!is_known) return error_response(404, "not_found", "there is nothing at this address");
  Caller c = authenticate(r);

  if (is({"me"})) {
    if (m == "GET") return me(c);
    if (m == "PUT") return update_me(c, r);
    if (m == "DELETE") return delete_me(c);
    return method_not_allowed();
  }
  if (is({"keys"})) {
    if (m == "GET") return key_count(c);
    if (m == "PUT") return upload_keys(c, r);
    return method_not_allowed();
  }
  if (is({"keys", "*", "*"})) return m == "GET" ? bundle(c, p[1], p[2]) : method_not_allowed();
  if (is({"users"})) return m == "GET" ? users(c) : method_not_allowed();
  // This route is tested before {"users","*","devices"}, so "users/by-handle/devices" looks up the
  // handle "devices".
  if (is({"users", "by-handle", "*"})) {
    return m == "GET" ? user(c, s_.store().account_by_handle(p[2])) : method_not_allowed();
  }
  if (is({"users", "*", "devices"})) return m == "GET" ? devices_of(c, p[1]) : method_not_allowed();
  if (is({"users", "*"}))
    return m == "GET" ? user(c, s_.store().account(p[1])) : method_not_allowed();
  if (is({"certificate"})) return m == "GET" ? certificate(c) : method_not_allowed();
  if (is({"access"})) return m == "PUT" ? set_access(c, r) : method_not_allowed();
  if (is({"devices"})) return m == "GET" ? my_devices(c) : method_not_allowed();
  // Tested before {"devices","*"}, so DELETE "/v2/devices/link-code" gets 405 instead of trying to
  // unlink a device with that name.
  if (is({"devices", "link-code"})) return m == "POST" ? new_link_code(c) : method_not_allowed();
  if (is({"devices", "*"})) return m == "DELETE" ? unlink_device(c, p[1]) : method_not_allowed();
  if (is({"provision", "*"})) return m == "POST" ? provision(c, p[1], r) : method_not_allowed();
  if (is({"attachments"})) return m == "POST" ? upload_small(c, route) : method_not_allowed();
  if (is({"attachments", "*"}))
    return m == "DELETE" ? delete_attachment(c, p[1]) : method_not_allowed();
  if (is({"uploads"})) return m == "POST" ? start_upload(c, r) : method_not_allowed();
  if (is({"uploads", "*"})) {
    if (m == "GET") return upload_status(c, p[1]);
    if (m == "PUT") return upload_piece(c, p[1], route);
    if (m == "DELETE") return cancel_upload(c, p[1]);
    return method_not_allowed();
  }
  if (is({"uploads", "*", "finish"}))
    return m == "POST" ? finish_upload(c, p[1]) : method_not_allowed();

  if (top == "admin") {
    // The admin check comes before any path matching, so a non-admin gets 403 even for admin paths
    // that do not exist. An admin gets the final 404 for those.
    if (!c.account.is_admin)
      throw ApiError(403, "not_admin", "only the server's admin can do this");
    if (is({"admin", "status"})) return m == "GET" ? admin_status() : method_not_allowed();
    if (is({"admin", "accounts"})) return m == "GET" ? admin_accounts() : method_not_allowed();
    if (is({"admin", "accounts", "*"})) {
      return m == "DELETE" ? admin_remove_account(c, p[2]) : method_not_allowed();
    }
    if (is({"admin", "accounts", "*", "devices"})) {
      return m == "GET" ? admin_devices(p[2]) : method_not_allowed();
    }
    if (is({"admin", "accounts", "*", "devices", "*"})) {
      return m == "DELETE" ? admin_remove_device(c, p[2], p[4]) : method_not_allowed();
    }
    if (is({"admin", "settings"})) {
      if (m == "GET") return admin_settings();
      if (m == "PUT") return admin_set_settings(r);
      return method_not_allowed();
    }
    if (is({"admin", "reset"})) return m == "POST" ? admin_reset(c, r) : method_not_allowed();
    if (is({"admin", "log"})) return m == "GET" ? admin_log() : method_not_allowed();
  }
  return error_response(404, "not_found", "there is nothing at this address");
}

}  // namespace tl::server
