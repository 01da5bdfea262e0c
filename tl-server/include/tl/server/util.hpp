#pragma once
// Small helpers shared by the server's parts: ids, time, tokens and codes.

#include <cstdint>
#include <string>
#include <string_view>

#include "tl/crypto/bytes.hpp"

namespace tl::server {

// A random (version 4) UUID in lower-case text form.
std::string new_uuid();
// 36 characters: lower-case hexadecimal digits and hyphens in the 8-4-4-4-12 layout.
bool is_uuid(std::string_view text);

// Milliseconds since the Unix epoch.
int64_t now_ms();

// A bearer token: 32 random bytes as 64 lower-case hexadecimal digits.
std::string new_token();
// What is stored for a token, link code or similar secret: its SHA-256 digest.
crypto::Bytes secret_hash(std::string_view secret);

// Codes people type (invites, link codes): random characters of
// "0123456789ABCDEFGHJKMNPQRSTVWXYZ".
std::string new_code(size_t length);
// Reads a typed code the way the client does: upper case, O as 0, I and L as 1, other
// characters dropped. Answers the bare characters (no grouping).
std::string normalize_code(std::string_view typed);
// "ABCD-EFGH-JKMN" for a 12-character code.
std::string group_code(std::string_view code);

// Handles: 2 to 32 of a-z, 0-9, "_", "." and "-".
bool is_handle(std::string_view text);

// Percent-decoding of one path segment; nothing for a bad escape or a decoded "/" or NUL.
bool percent_decode(std::string_view in, std::string& out);

}  // namespace tl::server
