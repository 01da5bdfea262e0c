/*
 * Copies bytes into UTF-8 text. ASCII passes through unchanged. Each lead byte fixes the sequence
 * length and the range allowed for its second byte. Each ill-formed run becomes a single U+FFFD.
 * For E2 82 41, the valid prefix E2 82 becomes one U+FFFD and 41 stays 'A'.
 */
#include "tl/store/utf8.hpp"

namespace tl::store {

std::string utf8_lossy(crypto::ByteView b) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(b.size());
  size_t i = 0;
  while (i < b.size()) {
    const uint8_t c = b[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (Unicode table 3-7).
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      // E0 and F0 raise the lower limit of the second byte to reject overlong forms. ED caps it to
      // exclude surrogates, and F4 caps it to stay at or below U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      const uint8_t lower = k == 0 ? lo : 0x80;
      const uint8_t upper = k == 0 ? hi : 0xBF;
      if (j >= b.size() || b[j] < lower || b[j] > upper) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(reinterpret_cast<const char*>(b.data()) + i, j - i);
    } else {
      out += kReplacement;  // the maximal valid prefix is consumed as one replacement
    }
    i = j;
  }
  return out;
}

}  // namespace tl::store
