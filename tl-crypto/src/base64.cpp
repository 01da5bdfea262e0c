/*
 * Converts between bytes and Base64 or hexadecimal text. Encoding takes three bytes at a time and
 * pads the tail. Decoding first works out the exact output size from the length and trailing '='
 * signs, allocates a plain or self-wiping buffer of that size, then lets decode_into fill it while
 * rejecting anything outside the strict form. Hex decoding checks for even length, then maps each
 * pair of characters through hex_value.
 */
#include "tl/crypto/base64.hpp"

#include <array>

namespace tl::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A reverse lookup built at compile time: every byte maps to -1 except the 64 alphabet characters,
// so '=' also reads as invalid and is handled separately.
constexpr std::array<int8_t, 256> make_table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

// Decodes into `out` (already sized); false on any deviation from the strict form.
bool decode_into(std::string_view text, uint8_t* out) {
  // out must already be sized by decoded_size. '=' is allowed only in the last quartet, at
  // positions 2 and 3. Example: "QQ==" gives v = 16, 16, 0, 0 and one output byte 0x41, while
  // "QR==" fails the unused-bit check.
  size_t o = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        if (!last || j < 2) return false;
        ++pad;
        v[j] = 0;
        continue;
      }
      if (pad != 0) return false;  // data after padding
      v[j] = kTable[static_cast<uint8_t>(c)];
      if (v[j] < 0) return false;
    }
    const uint32_t n =
        (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // With two pads only 8 bits are used, so the low 4 bits of v[1] must be zero; with one pad, 16
    // bits are used and the low 2 bits of v[2] must be zero.
    if (pad == 2 && (v[1] & 0x0f) != 0) return false;
    if (pad == 1 && (v[2] & 0x03) != 0) return false;
    out[o++] = static_cast<uint8_t>(n >> 16);
    if (pad < 2) out[o++] = static_cast<uint8_t>(n >> 8);
    if (pad < 1) out[o++] = static_cast<uint8_t>(n);
  }
  return true;
}

// Only counts the trailing '=' signs; misplaced padding such as "A===" still gets a size here and
// is rejected later by decode_into. Empty text gives size 0 and an empty result.
std::optional<size_t> decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t n = text.size() / 4 * 3;
  if (!text.empty() && text.back() == '=') --n;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --n;
  return n;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Reserves ceil(n / 3) * 4 characters: 4 bytes give 8 characters, the last byte ending as two
// symbols plus "==".
std::string base64_encode(ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t n = uint32_t(bytes[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t n = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
  const auto size = decoded_size(text);
  if (!size) return std::nullopt;
  Bytes out(*size);
  if (!decode_into(text, out.data())) return std::nullopt;
  return out;
}

// If decoding fails, the partly filled buffer is dropped and so zeroed by its type.
std::optional<SecretBytes> base64_decode_secret(std::string_view text) {
  const auto size = decoded_size(text);
  if (!size) return std::nullopt;
  SecretBytes out(*size);
  if (!decode_into(text, out.data())) return std::nullopt;
  return out;
}

// Always writes lower case; hex_decode accepts either case.
std::string hex_encode(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Odd lengths are refused before allocating; any non-hex character gives nothing and the partly
// filled buffer is discarded.
std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

}  // namespace tl::crypto
