/*
 * Tests fingerprints built from two identifiers and two identity keys: the 60-digit display
 * string, the 74-byte scannable encoding, compare_scanned results, and iteration limits. Pair
 * holds fresh keys under the names alice and bob, and of_alice and of_bob build the fingerprint
 * from each side so the tests can compare the two views.
 */
#include "tl/signal/fingerprint.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tl/crypto/base64.hpp"
#include "tl/signal/error.hpp"

namespace tl::signal {
namespace {

using crypto::as_bytes;

struct Pair {
  PublicKey alice = KeyPair::generate().public_key;
  PublicKey bob = KeyPair::generate().public_key;
  // Takes version as a parameter so a test can change the version and nothing else.
  Fingerprint of_alice(uint32_t version = kFingerprintVersion) const {
    return make_fingerprint(version, kFingerprintIterations, as_bytes("alice"), alice,
                            as_bytes("bob"), bob);
  }
  Fingerprint of_bob() const {
    return make_fingerprint(kFingerprintVersion, kFingerprintIterations, as_bytes("bob"), bob,
                            as_bytes("alice"), alice);
  }
};

TEST(Fingerprint, BothSidesSeeTheSameSixtyDigits) {
  const Pair p;
  const Fingerprint a = p.of_alice();
  const Fingerprint b = p.of_bob();
  EXPECT_EQ(a.display, b.display);
  EXPECT_EQ(a.display.size(), 60u);
  EXPECT_TRUE(
      std::all_of(a.display.begin(), a.display.end(), [](char c) { return c >= '0' && c <= '9'; }));
  // The halves are the two sides' 30 digits, smaller first.
  EXPECT_LE(a.display.substr(0, 30), a.display.substr(30));
  // The hashed version is always 0, so the digits do not depend on the version.
  EXPECT_EQ(p.of_alice(1).display, a.display);
  // Other keys or names give other digits.
  const Pair q;
  EXPECT_NE(q.of_alice().display, a.display);
  // A one-letter change in the local name alone is enough to change the digits.
  EXPECT_NE(make_fingerprint(2, kFingerprintIterations, as_bytes("alicf"), p.alice, as_bytes("bob"),
                             p.bob)
                .display,
            a.display);
}

// The published vector: two fixed identity keys with phone-number identifiers, 5200 iterations.
TEST(Fingerprint, PublishedVector) {
  const auto key = [](std::string_view hex) {
    return PublicKey::deserialize(crypto::hex_decode(hex).value());
  };
  const PublicKey alice = key("0506863bc66d02b40d27b8d49ca7c09e9239236f9d7d25d6fcca5ce13c7064d868");
  const PublicKey bob = key("05f781b6fb32fed9ba1cf2de978d4d5da28dc34046ae814402b5c0dbd96fda907b");
  const Fingerprint a =
      make_fingerprint(2, 5200, as_bytes("+14152222222"), alice, as_bytes("+14153333333"), bob);
  const Fingerprint b =
      make_fingerprint(2, 5200, as_bytes("+14153333333"), bob, as_bytes("+14152222222"), alice);
  EXPECT_EQ(a.display, "300354477692869396892869876765458257569162576843440918079131");
  EXPECT_EQ(b.display, a.display);
  EXPECT_EQ(crypto::hex_encode(a.scannable),
            "080212220a201e301a0353dce3dbe7684cb8336e85136cdc0ee96219494ada305d62a7bd61df"
            "1a220a20d62cbf73a11592015b6b9f1682ac306fea3aaf3885b84d12bca631e9d4fb3a4d");
  // Codes computed from opposite sides compare as match.
  EXPECT_EQ(compare_scanned(a.scannable, b.scannable), ScanResult::match);
}

TEST(Fingerprint, ScannableLayout) {
  const Pair p;
  const crypto::Bytes s = p.of_alice().scannable;
  // 74 bytes = 2 for the version field, then for each of the two halves 2 + 2 header bytes plus 32
  // data bytes.
  ASSERT_EQ(s.size(), 74u);
  const crypto::Bytes head = {0x08, 0x02, 0x12, 0x22, 0x0a, 0x20};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), s.begin()));
  EXPECT_EQ(s[38], 0x1a);
  EXPECT_EQ(s[39], 0x22);
  EXPECT_EQ(s[40], 0x0a);
  EXPECT_EQ(s[41], 0x20);
  // Bob's code carries the same halves the other way round.
  const crypto::Bytes t = p.of_bob().scannable;
  // The first 32-byte block of one side's code is the second block of the other's, and the other
  // way round.
  EXPECT_TRUE(std::equal(s.begin() + 6, s.begin() + 38, t.begin() + 42));
  EXPECT_TRUE(std::equal(s.begin() + 42, s.end(), t.begin() + 6));
}

TEST(Fingerprint, CompareScannedTable) {
  const Pair p;
  const Pair other;
  const crypto::Bytes ours = p.of_alice().scannable;
  crypto::Bytes truncated = p.of_bob().scannable;
  // Keeps the first block and only the header of field 3, so the second block is missing.
  truncated.resize(40);
  struct Case {
    const char* what;
    crypto::Bytes scanned;
    ScanResult result;
  };
  // Our own code counts as mismatch, because a match needs the halves swapped; another version or
  // broken bytes give wrong_code instead.
  const Case cases[] = {
      {"the other side's code", p.of_bob().scannable, ScanResult::match},
      {"our own code", ours, ScanResult::mismatch},
      {"a code of other keys", other.of_bob().scannable, ScanResult::mismatch},
      {"another version",
       make_fingerprint(1, kFingerprintIterations, as_bytes("bob"), p.bob, as_bytes("alice"),
                        p.alice)
           .scannable,
       ScanResult::wrong_code},
      {"cut short", truncated, ScanResult::wrong_code},
      {"empty", {}, ScanResult::wrong_code},
      {"not protobuf", {0xFF, 0xFF}, ScanResult::wrong_code},
      {"version only", {0x08, 0x02}, ScanResult::wrong_code},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_scanned(ours, c.scanned), c.result) << c.what;
}

TEST(Fingerprint, IterationLimits) {
  const Pair p;
  // 0, 1 and one above a million are refused; 2 is the smallest count this test accepts.
  for (uint32_t bad : {0u, 1u, 1000001u}) {
    EXPECT_THROW(make_fingerprint(2, bad, as_bytes("a"), p.alice, as_bytes("b"), p.bob),
                 SignalError);
  }
  EXPECT_NO_THROW(make_fingerprint(2, 2, as_bytes("a"), p.alice, as_bytes("b"), p.bob));
}

}  // namespace
}  // namespace tl::signal
