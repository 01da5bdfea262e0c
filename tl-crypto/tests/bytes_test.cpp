/*
 * Checks SecretBytes ownership and sizing: a move empties the source and clone copies the content,
 * and resize keeps the prefix and zero-fills growth. It also checks that equal_ct compares both
 * length and content, and that random_bytes uses a ScopedRandomSource only while it is in scope.
 */
#include "tl/crypto/bytes.hpp"

#include <gtest/gtest.h>

#include "tl/crypto/random.hpp"

namespace tl::crypto {
namespace {

TEST(SecretBytes, MoveLeavesSourceEmptyAndKeepsContent) {
  SecretBytes a(ByteView(Bytes{1, 2, 3}));
  SecretBytes b = std::move(a);
  // The moved-from object must report empty; the test depends on that state.
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(b[2], 3);
  SecretBytes c = b.clone();
  EXPECT_TRUE(equal_ct(b.view(), c.view()));
}

TEST(SecretBytes, ResizeKeepsPrefix) {
  SecretBytes s(ByteView(Bytes{9, 8, 7}));
  s.resize(64);
  EXPECT_EQ(s[0], 9);
  EXPECT_EQ(s[2], 7);
  // From 3 bytes, resize(64) keeps 9, 8, 7 in front and fills indices 3 to 63 with zero.
  EXPECT_EQ(s[63], 0);
  s.resize(1);
  EXPECT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], 9);
}

TEST(EqualCt, ComparesContentAndLength) {
  EXPECT_TRUE(equal_ct(Bytes{}, Bytes{}));
  EXPECT_TRUE(equal_ct(Bytes{1, 2}, Bytes{1, 2}));
  EXPECT_FALSE(equal_ct(Bytes{1, 2}, Bytes{1, 3}));
  EXPECT_FALSE(equal_ct(Bytes{1, 2}, Bytes{1, 2, 3}));
}

TEST(Random, DrawsDifferentBytesAndHonoursATestSource) {
  Bytes a(32), b(32);
  random_bytes(a);
  random_bytes(b);
  // Two independent 32-byte draws matching is vanishingly unlikely, so inequality is a sound
  // check.
  EXPECT_NE(a, b);
  {
    ScopedRandomSource fixed([](std::span<uint8_t> out) {
      for (auto& x : out) x = 0xab;
    });
    random_bytes(a);
    EXPECT_EQ(a, Bytes(32, 0xab));
  }
  random_bytes(a);
  EXPECT_NE(a, Bytes(32, 0xab));
}

}  // namespace
}  // namespace tl::crypto
