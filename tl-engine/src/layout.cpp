/*
 * Builds the store's key names by putting a fixed namespace in front of an id or name. It also
 * reads and writes the 4-byte big-endian integers used for counters and ids. Example:
 * write_u32(258) gives the bytes 00 00 01 02, and read_u32 of those gives 258 back. read_u32
 * ignores bytes past the fourth and returns nullopt for fewer.
 */
#include "tl/engine/layout.hpp"

namespace tl::engine::layout {
namespace {

std::string join(std::string_view prefix, std::string_view rest) {
  std::string key;
  key.reserve(prefix.size() + rest.size());
  key += prefix;
  key += rest;
  return key;
}

}  // namespace

std::string prekey(uint32_t id) {
  return join("prekey/", std::to_string(id));
}
std::string signed_prekey(uint32_t id) {
  return join("signed/", std::to_string(id));
}
std::string kyber(uint32_t id) {
  return join("kyber/", std::to_string(id));
}
// Example: session("a", 2) gives "session/a.2"; the '.' lets acknowledge_identity remove one
// name's sessions by prefix without touching a name like "ab".
std::string session(std::string_view name, uint32_t device) {
  return join("session/", name) + "." + std::to_string(device);
}
std::string remote(std::string_view name) {
  return join("remote/", name);
}
std::string pending_identity(std::string_view name) {
  return join("pending-identity/", name);
}
std::string changed(std::string_view name) {
  return join("changed/", name);
}
std::string inbox(std::string_view id) {
  return join("inbox/", id);
}

std::optional<uint32_t> read_u32(crypto::ByteView value) {
  if (value.size() < 4) return std::nullopt;
  return (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) | (uint32_t{value[2]} << 8) |
         uint32_t{value[3]};
}

crypto::Bytes write_u32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

}  // namespace tl::engine::layout
