/*
 * Parses one request line as a JSON object with a string method and optional args, which default
 * to an empty object. Anything else gives nullopt. Before parsing, json_depth_within counts
 * bracket nesting outside strings, so deep input is refused before the parser sees it. Example:
 * "[[1]]" with limit 1 fails at the second '['.
 */
#include "tl/engine/request.hpp"

namespace tl::engine {

bool json_depth_within(std::string_view text, size_t limit) {
  size_t depth = 0;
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
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<Request> parse_request(std::string_view line) {
  if (!json_depth_within(line, kMaxJsonDepth)) return std::nullopt;
  nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  if (!request.is_object()) return std::nullopt;
  auto method = request.find("method");
  if (method == request.end() || !method->is_string()) return std::nullopt;
  Request out{method->get<std::string>(), nlohmann::json::object()};
  auto args = request.find("args");
  if (args != request.end()) out.args = std::move(*args);
  return out;
}

}  // namespace tl::engine
