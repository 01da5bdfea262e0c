/*
 * Checks the Base64 and hex codecs. Known vectors must encode exactly and decode back, Base64
 * decoding must refuse every spelling other than the one canonical one, and the secret decoder
 * must give the same bytes as plain decoding.
 */
#include "tl/crypto/base64.hpp"

#include <gtest/gtest.h>

namespace tl::crypto {
namespace {

TEST(Base64, Rfc4648Vectors) {
  // Each pair is a plaintext and its canonical encoding. Lengths 0 to 6 cover every remainder mod
  // 3, so two pads, one pad and no pad each appear twice.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded);
    const auto decoded = base64_decode(encoded);
    // ASSERT ends this test on a failed decode, so the next line never dereferences an empty
    // optional.
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
}

TEST(Base64, StrictDecodingRefusesEveryOtherForm) {
  // Each entry differs from a canonical encoding only in padding, unused low bits, where the
  // padding sits, white space or alphabet. Accepting any of them would give some value two
  // spellings.
  const char* bad[] = {
      "Zg",        // no padding
      "Zg=",       // short padding
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set (one pad)
      "Z===",      // too much padding
      "Zg==Zg==",  // data after padding
      "Zm9v\n",    // white space
      " Zm9v",     // white space
      "Zm-v",      // URL-safe alphabet
      "Zm_v",      // URL-safe alphabet
      "Zm9v====",  // a block of padding
  };
  for (const char* text : bad) EXPECT_FALSE(base64_decode(text).has_value()) << text;
}

TEST(Base64, SecretDecodingMatchesPlainDecoding) {
  Bytes key(32);
  // Bytes are i*7+1, giving 1, 8, 15 up to 218 at i = 31, so every value fits in a uint8_t without
  // wrapping.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  const auto text = base64_encode(key);
  // 32 bytes are ten 3-byte groups plus 2 left over. That makes 11 four-character groups, 44
  // characters, ending in one pad.
  EXPECT_EQ(text.size(), 44u);
  const auto secret = base64_decode_secret(text);
  ASSERT_TRUE(secret.has_value());
  EXPECT_TRUE(equal_ct(secret->view(), key));
}

TEST(Hex, RoundTripAndRefusals) {
  const Bytes bytes = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(hex_encode(bytes), "007f80ff");
  // Decoding accepts upper, lower and mixed case, while encoding gives lowercase only.
  EXPECT_EQ(hex_decode("007F80fF"), bytes);
  // An odd count of digits and a non-hex character are each refused with an empty result.
  EXPECT_FALSE(hex_decode("abc").has_value());
  EXPECT_FALSE(hex_decode("zz").has_value());
}

}  // namespace
}  // namespace tl::crypto
