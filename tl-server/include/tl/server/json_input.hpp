#pragma once
// Bounded reading of JSON that comes from outside: request bodies and WebSocket frames.
// Every reader throws ApiError(400, "bad_request", ...) naming the member that is wrong.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tl/crypto/bytes.hpp"

namespace tl::server {

using Json = nlohmann::json;

// Deepest nesting accepted in any document from outside.
inline constexpr int kMaxJsonDepth = 16;

// Parses text as a JSON object. Refuses non-objects, invalid UTF-8, and documents nested
// deeper than kMaxJsonDepth (checked before parsing, so the parser's recursion stays bounded).
Json parse_object(std::string_view text);
// The same, answering nothing instead of throwing.
std::optional<Json> try_parse_object(std::string_view text);

// True when no array or object in text is nested deeper than max_depth.
bool nesting_within(std::string_view text, int max_depth);

// Required and optional members.
std::string get_string(const Json& j, const char* key, size_t max_bytes);
std::optional<std::string> opt_string(const Json& j, const char* key, size_t max_bytes);
int64_t get_int(const Json& j, const char* key, int64_t min, int64_t max);
std::optional<int64_t> opt_int(const Json& j, const char* key, int64_t min, int64_t max);
bool opt_bool(const Json& j, const char* key, bool fallback);
// Standard Base64 member decoded; its decoded length must lie in [min_len, max_len].
crypto::Bytes get_base64(const Json& j, const char* key, size_t min_len, size_t max_len);

}  // namespace tl::server
