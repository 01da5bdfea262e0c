/*
 * Turns hex, text and byte ranges into Bytes for tables and fixtures.
 */
#pragma once
// Helpers shared by the tl-crypto tests.

#include <stdexcept>
#include <string>
#include <string_view>

#include "tl/crypto/base64.hpp"
#include "tl/crypto/bytes.hpp"

namespace tl::crypto::test {

// Throws on malformed hex, so a bad table entry fails the test loudly instead of comparing as
// empty.
inline Bytes hex(std::string_view text) {
  auto b = hex_decode(text);
  if (!b) throw std::invalid_argument("bad hex in test table: " + std::string(text));
  return *b;
}

inline Bytes text(std::string_view s) {
  const auto v = as_bytes(s);
  return Bytes(v.begin(), v.end());
}

inline Bytes repeat(uint8_t byte, size_t n) {
  return Bytes(n, byte);
}

// Half-open, with each value cut to a byte: range(100, 132) gives the 32 bytes 100 to 131.
inline Bytes range(int from, int to) {
  Bytes out;
  for (int i = from; i < to; ++i) out.push_back(static_cast<uint8_t>(i));
  return out;
}

inline std::string hex_of(ByteView b) {
  return hex_encode(b);
}

}  // namespace tl::crypto::test
