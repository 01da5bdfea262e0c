/*
 * Tests JitterBuffer's playout rules by pushing numbered payloads and describing each pop as a
 * counter, "lost" or "-". The scenarios cover prebuffering, reordering, depth growth from late
 * packets, gap skipping, the twenty-packet cap, replacing duplicates, resynchronising after
 * repeated misses, and rewinding for a late packet.
 */
#include "tl/media/jitter_buffer.hpp"

#include <gtest/gtest.h>

namespace tl::media {
namespace {

using Kind = JitterBuffer::Kind;

std::vector<uint8_t> payload(uint32_t c) {
  // Carries the counter's low byte, so pop() can check that each payload came out with its own
  // counter.
  return {static_cast<uint8_t>(c), 0xAB};
}

// Pops once and describes the result: "5" for packet 5, "lost", or "-" for nothing.
std::string pop(JitterBuffer& jb) {
  auto p = jb.pop();
  switch (p.kind) {
    case Kind::Packet:
      EXPECT_EQ(p.payload, payload(p.counter));
      return std::to_string(p.counter);
    case Kind::Lost:
      return "lost";
    case Kind::Nothing:
      return "-";
  }
  return "?";
}

std::vector<std::string> pops(JitterBuffer& jb, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(pop(jb));
  return out;
}

using V = std::vector<std::string>;

TEST(JitterBuffer, PrebuffersThreePacketsThenPlaysInOrder) {
  JitterBuffer jb;
  EXPECT_EQ(pop(jb), "-");
  jb.push(6, payload(6));
  jb.push(5, payload(5));  // earlier counter before playback moves the start back
  EXPECT_EQ(pop(jb), "-");
  jb.push(7, payload(7));
  // After 5, 6 and 7 play, the missing 8 is reported as lost.
  EXPECT_EQ(pops(jb, 4), (V{"5", "6", "7", "lost"}));
  EXPECT_TRUE(jb.started());
  EXPECT_EQ(jb.played(), 8u);
}

TEST(JitterBuffer, LatePacketsRaiseDepthUpToTen) {
  JitterBuffer jb;
  for (uint32_t c = 100; c < 103; ++c) jb.push(c, payload(c));
  EXPECT_EQ(pops(jb, 2), (V{"100", "101"}));
  const std::vector<unsigned> expected = {4, 5, 6, 7, 8, 9, 10, 10, 10};
  for (unsigned depth : expected) {
    // 100 is older than the next counter, 102, which is waiting. Each such push raises the depth
    // by one, from 3 up to a cap of 10, and the late packet is not stored.
    jb.push(100, payload(100));  // below next while playing, with a packet waiting
    EXPECT_EQ(jb.depth(), depth);
  }
  EXPECT_EQ(jb.find(100), nullptr);
  EXPECT_EQ(pop(jb), "102");
}

TEST(JitterBuffer, SkipsAGapOfMoreThanTenWhenPacketsWait) {
  JitterBuffer jb;
  for (uint32_t c = 0; c < 3; ++c) jb.push(c, payload(c));
  EXPECT_EQ(pops(jb, 3), (V{"0", "1", "2"}));
  // Next is 3, and the gap of eleven to 14 exceeds the limit.
  jb.push(14, payload(14));  // 3 + 10 < 14: skip
  EXPECT_EQ(pops(jb, 2), (V{"-", "14"}));
  jb.push(25, payload(25));  // 15 + 10 = 25: not more than ten, conceal instead
  EXPECT_EQ(pop(jb), "lost");
  // Concealing one packet moves next from 15 to 16.
  EXPECT_EQ(jb.next(), 16u);
}

TEST(JitterBuffer, KeepsTheNewestTwentyPackets) {
  JitterBuffer jb;
  for (uint32_t c = 0; c < 25; ++c) jb.push(c, payload(c));
  EXPECT_EQ(jb.size(), 20u);
  // Pushing 0 to 24 keeps only 5 to 24, and playback starts from the oldest packet kept.
  EXPECT_EQ(jb.next(), 5u);
  EXPECT_EQ(jb.find(4), nullptr);
  EXPECT_NE(jb.find(5), nullptr);
  EXPECT_EQ(pops(jb, 2), (V{"5", "6"}));
}

TEST(JitterBuffer, DuplicateCounterReplacesThePayload) {
  JitterBuffer jb;
  jb.push(9, {1});
  jb.push(9, {2, 3});
  ASSERT_NE(jb.find(9), nullptr);
  EXPECT_EQ(*jb.find(9), (std::vector<uint8_t>{2, 3}));
  EXPECT_EQ(jb.size(), 1u);
}

TEST(JitterBuffer, ResynchronisesAfterTenMissesWithNothingWaiting) {
  JitterBuffer jb;
  for (uint32_t c = 50; c < 53; ++c) jb.push(c, payload(c));
  EXPECT_EQ(pops(jb, 3), (V{"50", "51", "52"}));
  // Ten losses in a row are still concealed. Playback stops only at the eleventh miss.
  EXPECT_EQ(pops(jb, 10), V(10, "lost"));
  EXPECT_EQ(pop(jb), "-");  // the eleventh miss gives up
  EXPECT_FALSE(jb.started());
  EXPECT_FALSE(jb.next().has_value());
  jb.push(52, payload(52));  // older than what was played: dropped
  EXPECT_EQ(jb.size(), 0u);
  // A fresh stream must prebuffer three packets again before anything plays.
  for (uint32_t c = 200; c < 203; ++c) {
    EXPECT_EQ(pop(jb), "-");
    jb.push(c, payload(c));
  }
  EXPECT_EQ(pops(jb, 2), (V{"200", "201"}));
}

TEST(JitterBuffer, LatePacketAfterAMissRewindsPlayback) {
  JitterBuffer jb;
  for (uint32_t c = 10; c < 13; ++c) jb.push(c, payload(c));
  // Playback has passed 13 only through concealment, so the late packet is accepted.
  EXPECT_EQ(pops(jb, 5), (V{"10", "11", "12", "lost", "lost"}));  // next is now 15
  jb.push(13, payload(13));  // late, map empty, a miss happened, not older than played
  EXPECT_EQ(jb.next(), 13u);
  // Rewinding leaves the depth at 3. The late pushes in the depth test raised it instead.
  EXPECT_EQ(jb.depth(), 3u);
  EXPECT_EQ(pop(jb), "13");
}

}  // namespace
}  // namespace tl::media
