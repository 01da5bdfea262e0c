/*
 * Generates and checks the server's identifiers, secrets, short codes, handles and decoded URL
 * path segments. It produces random version-4 UUIDs, millisecond wall-clock time, hex tokens and
 * their SHA-256 hashes, and human-typed codes drawn from one 32-symbol alphabet. new_code,
 * normalize_code and group_code share that alphabet, so a generated code that is grouped for
 * display normalizes back to itself.
 */
#include "tl/server/util.hpp"

#include <chrono>

#include "tl/crypto/base64.hpp"
#include "tl/crypto/hash.hpp"
#include "tl/crypto/random.hpp"

namespace tl::server {

std::string new_uuid() {
  uint8_t b[16];
  crypto::random_bytes(b);
  // Forces the version nibble to 4 and the top two bits of byte 8 to the RFC 4122 variant.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  // The 32 hex digits are split 8-4-4-4-12 into the 36-character dashed form.
  std::string hex = crypto::hex_encode(crypto::ByteView(b, 16));
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

bool is_uuid(std::string_view t) {
  // Only the lowercase dashed form passes; uppercase hex is refused, and the version and variant
  // bits are not checked.
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string new_token() {
  // 32 random bytes give a 64-character hex token.
  auto secret = crypto::random_secret(32);
  return crypto::hex_encode(secret.view());
}

crypto::Bytes secret_hash(std::string_view secret) {
  // An unsalted SHA-256 of the secret's raw characters.
  return crypto::sha256(crypto::as_bytes(secret));
}

namespace {
// 32 symbols: the ten digits plus the letters without I, L, O and U.
constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
}

std::string new_code(size_t length) {
  std::string out;
  uint8_t b[64];
  // Draws 64 bytes at a time and keeps the low five bits of each, so a length of 12 takes one
  // batch; a length of 0 returns an empty string without drawing.
  while (out.size() < length) {
    crypto::random_bytes(b);
    for (uint8_t x : b) {
      if (out.size() == length) break;
      out.push_back(kAlphabet[x & 31]);  // 256 is a multiple of 32: no bias
    }
  }
  return out;
}

std::string normalize_code(std::string_view typed) {
  std::string out;
  for (char c : typed) {
    // Caps the output, not the input, at 64 symbols; characters outside the alphabet, such as '-'
    // and spaces, are dropped, so "abcd-efgh" gives "ABCDEFGH".
    if (out.size() >= 64) break;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'O') c = '0';
    if (c == 'I' || c == 'L') c = '1';
    if (kAlphabet.find(c) != std::string_view::npos) out.push_back(c);
  }
  return out;
}

std::string group_code(std::string_view code) {
  std::string out;
  for (size_t i = 0; i < code.size(); ++i) {
    // Puts a dash before every fourth symbol after the first, so 12 symbols give XXXX-XXXX-XXXX,
    // 14 characters.
    if (i > 0 && i % 4 == 0) out.push_back('-');
    out.push_back(code[i]);
  }
  return out;
}

bool is_handle(std::string_view t) {
  if (t.size() < 2 || t.size() > 32) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool percent_decode(std::string_view in, std::string& out) {
  out.clear();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // A '%' needs two more characters: for "%4", i + 2 is 2, which is not below the size of 2,
      // so decoding fails.
      if (i + 2 >= in.size()) return false;
      int hi = hex(in[i + 1]);
      int lo = hex(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // This is checked after decoding, so "%2F" and "%00" are refused just as a literal '/' is.
    if (c == '/' || c == '\0') return false;
    out.push_back(c);
  }
  return true;
}

}  // namespace tl::server
