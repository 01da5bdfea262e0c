#pragma once
// Reading one request line of the engine's JSON-lines driver: {"method": "...", "args": ...}.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tl::engine {

// Arrays and objects may nest this deep; deeper text is refused before it is parsed, so that
// no recursive step (parsing, copying, freeing) can run out of stack.
inline constexpr size_t kMaxJsonDepth = 64;

struct Request {
  std::string method;
  nlohmann::json args;  // {} when absent
};

// True when no array or object in `text` nests deeper than `limit` (strings are skipped).
bool json_depth_within(std::string_view text, size_t limit);

// Nothing for text that is not such a request.
std::optional<Request> parse_request(std::string_view line);

}  // namespace tl::engine
