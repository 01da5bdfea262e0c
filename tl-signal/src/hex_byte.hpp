#pragma once
// "<0x05>"-style rendering of a type byte for error texts.

#include <cstdint>
#include <cstdio>
#include <string>

namespace tl::signal::detail {

inline std::string hex_byte(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "<0x%02x>", b);
  return text;
}

}  // namespace tl::signal::detail
