/*
 * Turns one WebSocket text frame from a client into a ClientFrame: an auth, send, ack or ping
 * frame, or a BadFrame that carries the send id when one is known, plus a message.
 * parse_client_frame parses the JSON and picks a parser by the "t" member. ApiError thrown by the
 * json_input getters becomes a BadFrame instead of escaping. The is_ validators check the shape of
 * text only and decode nothing.
 */
#include "tl/server/frames.hpp"

#include <charconv>

#include "tl/server/api_error.hpp"
#include "tl/server/json_input.hpp"

namespace tl::server {

bool is_alert(std::string_view a) {
  return a == "none" || a == "message" || a == "call" || a == "callEnd" || a == "read" ||
         a == "reaction";
}

// Accepts exactly three runs of decimal digits joined by dots, at most 4, 4 and 6 digits long;
// "12.3.456" passes, while "1.2", "1..2" and "1.2.3." fail on part count or an empty run.
bool is_app_version(std::string_view t) {
  size_t limits[3] = {4, 4, 6};
  size_t part = 0;
  size_t len = 0;
  for (char c : t) {
    if (c == '.') {
      if (len == 0 || part == 2) return false;
      ++part;
      len = 0;
    } else if (c >= '0' && c <= '9') {
      // limits[part] stays in bounds because a third dot is rejected above, so part never exceeds
      // 2.
      if (++len > limits[part]) return false;
    } else {
      return false;
    }
  }
  return part == 2 && len > 0;
}

// Checks alphabet and padding shape only: the length is a multiple of 4, and at most two '=' may
// appear, in the last two places, with only '=' after the first one, so "QQ==" passes and "Q=Q="
// fails.
bool is_base64_text(std::string_view t) {
  if (t.size() % 4 != 0) return false;
  size_t pad = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    if (c == '=') {
      if (i + 2 < t.size()) return false;
      ++pad;
    } else if (!alpha || pad > 0) {
      return false;
    }
  }
  return pad <= 2;
}

namespace {

bool is_cap(const std::string& c) {
  if (c.empty() || c.size() > 32) return false;
  for (char ch : c) {
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-')) {
      return false;
    }
  }
  return true;
}

ClientFrame parse_auth(const Json& j) {
  AuthFrame f;
  f.token = get_string(j, "token", 128);
  if (auto it = j.find("caps"); it != j.end() && it->is_array()) {
    for (const auto& c : *it) {
      // Caps past kMaxCaps are dropped and invalid entries skipped, both without an error.
      if (f.caps.size() >= kMaxCaps) break;
      if (c.is_string() && is_cap(c.get<std::string>())) f.caps.push_back(c.get<std::string>());
    }
  }
  if (auto it = j.find("app");
      it != j.end() && it->is_string() && is_app_version(it->get<std::string>())) {
    f.app = it->get<std::string>();
  }
  return f;
}

ClientFrame parse_send(const Json& j, size_t max_body) {
  SendFrame f;
  auto id = j.find("id");
  if (id == j.end() || !id->is_string() || id->get<std::string>().empty() ||
      id->get<std::string>().size() > 64) {
    // Without a usable id no error can be tied to the request, so the BadFrame id is empty.
    return BadFrame{"", "a send needs an id of 1 to 64 bytes"};
  }
  f.id = id->get<std::string>();
  try {
    auto& r = f.request;
    r.to = get_string(j, "to", 64);
    r.device = static_cast<uint32_t>(get_int(j, "device", 1, 127));
    r.type = static_cast<int>(get_int(j, "type", 1, 8));
    // get_int first limits type to 1..8, and then only 2 and 3 are accepted.
    if (r.type != 2 && r.type != 3) return BadFrame{f.id, "type must be 2 or 3"};
    r.body = get_string(j, "body", max_body);
    if (r.body.empty() || !is_base64_text(r.body)) return BadFrame{f.id, "body must be Base64"};
    r.ephemeral = opt_bool(j, "ephemeral", false);
    r.alert = opt_string(j, "alert", 16).value_or("none");
    if (!is_alert(r.alert)) return BadFrame{f.id, "unknown alert"};
  } catch (const ApiError& e) {
    return BadFrame{f.id, e.what()};
  }
  return f;
}

ClientFrame parse_ack(const Json& j) {
  AckFrame f;
  auto it = j.find("ids");
  if (it == j.end() || !it->is_array() || it->size() > kMaxAckIds) {
    return BadFrame{"", "ack needs ids: a list of at most 1000 server ids"};
  }
  for (const auto& v : *it) {
    if (!v.is_string()) return BadFrame{"", "server ids are text"};
    const auto& s = v.get_ref<const std::string&>();
    int64_t seq = 0;
    // Any id that is not a whole positive integer filling the whole string, such as "12x", "0" or
    // "", is skipped rather than failing the ack.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), seq);
    if (ec != std::errc() || p != s.data() + s.size() || seq <= 0)
      continue;  // not ours: nothing to drop
    f.ids.push_back(seq);
  }
  return f;
}

}  // namespace

ClientFrame parse_client_frame(std::string_view text, size_t max_body) {
  auto j = try_parse_object(text);
  if (!j) return BadFrame{"", "frames are JSON objects"};
  auto t = j->find("t");
  if (t == j->end() || !t->is_string()) return BadFrame{"", "a frame needs its type in t"};
  const auto& type = t->get_ref<const std::string&>();
  try {
    if (type == "auth") return parse_auth(*j);
    if (type == "send") return parse_send(*j, max_body);
    if (type == "ack") return parse_ack(*j);
    if (type == "ping") return PingFrame{};
  } catch (const ApiError& e) {
    return BadFrame{"", e.what()};
  }
  return BadFrame{"", "unknown frame type"};
}

}  // namespace tl::server
