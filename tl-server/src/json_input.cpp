/*
 * Reads request JSON under fixed limits: try_parse_object checks nesting depth before parsing, so
 * deeply nested input is refused without being built, and it accepts only objects. Each opt_ or
 * get_ helper fetches one member. A missing or null member gives nothing, or the fallback, from
 * the opt_ forms, and get_ turns that into bad_request. Every type or range failure throws
 * bad_request with the key in the message.
 */
#include "tl/server/json_input.hpp"

#include "tl/crypto/base64.hpp"
#include "tl/server/api_error.hpp"

namespace tl::server {

// Counts brackets outside strings only and skips escaped characters, so the "[" inside a string
// like "a[\"" is not counted.
bool nesting_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

std::optional<Json> try_parse_object(std::string_view text) {
  if (!nesting_within(text, kMaxJsonDepth)) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value instead of throwing.
  Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

Json parse_object(std::string_view text) {
  auto j = try_parse_object(text);
  if (!j) throw bad_request("the body must be a JSON object");
  return std::move(*j);
}

namespace {
[[noreturn]] void bad_member(const char* key, const char* what) {
  throw bad_request(std::string(key) + " " + what);
}
}  // namespace

std::optional<std::string> opt_string(const Json& j, const char* key, size_t max_bytes) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) bad_member(key, "must be text");
  const auto& s = it->get_ref<const std::string&>();
  if (s.size() > max_bytes) bad_member(key, "is too long");
  return s;
}

std::string get_string(const Json& j, const char* key, size_t max_bytes) {
  auto s = opt_string(j, key, max_bytes);
  if (!s) bad_member(key, "is missing");
  return std::move(*s);
}

std::optional<int64_t> opt_int(const Json& j, const char* key, int64_t min, int64_t max) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  int64_t v = 0;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      auto u = it->get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) bad_member(key, "is out of range");
      v = static_cast<int64_t>(u);
    } else {
      v = it->get<int64_t>();
    }
  } else if (it->is_number_float()) {
    double d = it->get<double>();
    // A float counts only when it is whole and within ±9e15, where a double still holds every
    // integer exactly; 3.0 becomes 3 and 3.5 is rejected. NaN fails the range test because every
    // comparison with it is false.
    if (!(d >= -9.0e15 && d <= 9.0e15) || d != static_cast<double>(static_cast<int64_t>(d))) {
      bad_member(key, "must be a whole number");
    }
    v = static_cast<int64_t>(d);
  } else {
    bad_member(key, "must be a number");
  }
  if (v < min || v > max) bad_member(key, "is out of range");
  return v;
}

int64_t get_int(const Json& j, const char* key, int64_t min, int64_t max) {
  auto v = opt_int(j, key, min, max);
  if (!v) bad_member(key, "is missing");
  return *v;
}

bool opt_bool(const Json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) bad_member(key, "must be true or false");
  return it->get<bool>();
}

crypto::Bytes get_base64(const Json& j, const char* key, size_t min_len, size_t max_len) {
  // Caps the text at the Base64 length of max_len bytes before decoding; for max_len 32,
  // (32+2)/3*4 gives 44 characters.
  auto text = get_string(j, key, (max_len + 2) / 3 * 4);
  auto bytes = crypto::base64_decode(text);
  if (!bytes) bad_member(key, "is not Base64");
  if (bytes->size() < min_len || bytes->size() > max_len) bad_member(key, "has the wrong length");
  return std::move(*bytes);
}

}  // namespace tl::server
