/*
 * Checks HKDF-SHA256 and PBKDF2-HMAC-SHA256 against published vectors. It also checks that HKDF
 * treats an empty salt as a zero salt and enforces its maximum output length, and that PBKDF2
 * refuses zero iterations.
 */
#include <gtest/gtest.h>

#include "test_util.hpp"
#include "tl/crypto/hkdf.hpp"
#include "tl/crypto/pbkdf2.hpp"

namespace tl::crypto {
namespace {

using test::hex;
using test::hex_of;
using test::range;
using test::text;

// One HKDF vector: input key material, salt, info, requested length in bytes and expected output
// in hex.
struct HkdfCase {
  Bytes ikm, salt, info;
  size_t length;
  const char* okm;
};

TEST(Hkdf, Rfc5869Vectors) {
  const HkdfCase cases[] = {
      // Test case 1: basic.
      {test::repeat(0x0b, 22), range(0x00, 0x0d), range(0xf0, 0xfa), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      // Test case 2: longer inputs and outputs.
      {range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e5"
       "90e"
       "09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      // Test case 3: no salt, no info.
      {test::repeat(0x0b, 22),
       {},
       {},
       42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    // The output is SecretBytes, so it is compared through view() as hex.
    EXPECT_EQ(hex_of(hkdf_sha256(c.ikm, c.salt, c.info, c.length).view()), c.okm);
  }
}

TEST(Hkdf, EmptySaltEqualsZeroSaltAndLimitsAreEnforced) {
  const Bytes ikm = text("input key material");
  // An empty salt must behave as 32 zero bytes, the SHA-256 output size, so both 96-byte outputs
  // match.
  EXPECT_EQ(hex_of(hkdf_sha256(ikm, {}, text("x"), 96).view()),
            hex_of(hkdf_sha256(ikm, Bytes(32, 0), text("x"), 96).view()));
  // Exactly kHkdfSha256MaxLength is accepted; one byte more throws invalid_argument.
  EXPECT_EQ(hkdf_sha256(ikm, {}, {}, kHkdfSha256MaxLength).size(), kHkdfSha256MaxLength);
  EXPECT_THROW(hkdf_sha256(ikm, {}, {}, kHkdfSha256MaxLength + 1), std::invalid_argument);
}

struct Pbkdf2Case {
  const char* password;
  const char* salt;
  uint32_t iterations;
  const char* dk;
};

TEST(Pbkdf2, KnownAnswers) {
  const Pbkdf2Case cases[] = {
      // RFC 7914 section 11.
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d7"
       "7ef3"
       "17c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c"
       "9b31"
       "76a272bdebba1d078478f62b397f33c8d"},
      // The widely published PBKDF2-HMAC-SHA256 value for "password"/"salt", 4096 rounds.
      {"password", "salt", 4096,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
  };
  for (const auto& c : cases) {
    // The output length comes from the expected hex: 128 digits gives 64 bytes for the first two
    // cases and 64 digits gives 32 for the third.
    const Bytes expected = hex(c.dk);
    EXPECT_EQ(
        hex_of(pbkdf2_sha256(text(c.password), text(c.salt), c.iterations, expected.size()).view()),
        c.dk);
  }
  // Zero iterations is refused with invalid_argument rather than returning a result.
  EXPECT_THROW(pbkdf2_sha256(text("p"), text("s"), 0, 32), std::invalid_argument);
}

}  // namespace
}  // namespace tl::crypto
