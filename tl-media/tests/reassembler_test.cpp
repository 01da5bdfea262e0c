/*
 * Tests Reassembler, which collects the fragments of a numbered frame and joins them once all have
 * arrived. Each add() takes a counter, a fragment index, a fragment count, a key flag and bytes,
 * and returns the finished frame or nothing. Delta frames come out only while an unbroken chain
 * leads back to a delivered key frame; breaking the chain sets waiting_for_key() until the next
 * key frame. The tests also cover the size limit, the cap of six frames in progress, and reset().
 */
#include "tl/media/reassembler.hpp"

#include <gtest/gtest.h>

namespace tl::media {
namespace {

// n copies of v, three by default, so each fragment's origin can be seen in the joined bytes.
std::vector<uint8_t> bytes(uint8_t v, size_t n = 3) {
  return std::vector<uint8_t>(n, v);
}

TEST(Reassembler, JoinsFragmentsInIndexOrder) {
  Reassembler r;
  EXPECT_TRUE(r.waiting_for_key());
  // Fragments arrive out of order, 2 then 0. Nothing is returned until all three are present.
  EXPECT_FALSE(r.add(0, 2, 3, true, bytes(3)));
  EXPECT_FALSE(r.add(0, 0, 3, true, bytes(1)));
  const auto done = r.add(0, 1, 3, true, bytes(2, 1));
  ASSERT_TRUE(done);
  // Joined by index, not by arrival: fragment 0 (1,1,1), then 1 (a single 2), then 2 (3,3,3).
  EXPECT_EQ(done->bytes, (std::vector<uint8_t>{1, 1, 1, 2, 3, 3, 3}));
  EXPECT_EQ(done->counter, 0u);
  EXPECT_FALSE(done->delta);
  EXPECT_FALSE(r.waiting_for_key());
  EXPECT_EQ(r.partials(), 0u);
}

TEST(Reassembler, DeltaFramesNeedAnUnbrokenChainFromAKeyFrame) {
  struct Step {
    uint32_t counter;
    bool key;
    bool delivered;
    bool waiting_after;
  };
  // Each row is one single-fragment frame: whether add() returns it, and the waiting_for_key()
  // state afterwards.
  const Step steps[] = {
      {4, false, false, true},  // a delta first: nothing to decode it against
      {5, true, true, false},   {6, false, true, false},
      {7, false, true, false},  {9, false, false, true},  // 8 is missing
      {10, false, false, true},                           // follows 9 but the chain is broken
      {8, false, false, true},                            // older than the last delivered: dropped
      {11, true, true, false},  {12, false, true, false},
  };
  Reassembler r;
  for (const auto& s : steps) {
    const auto out = r.add(s.counter, 0, 1, s.key, bytes(static_cast<uint8_t>(s.counter)));
    EXPECT_EQ(out.has_value(), s.delivered) << s.counter;
    if (out) {
      // A returned frame is marked delta exactly when it was not sent as a key frame.
      EXPECT_EQ(out->delta, !s.key);
    }
    EXPECT_EQ(r.waiting_for_key(), s.waiting_after) << s.counter;
  }
  EXPECT_EQ(r.last_delivered(), 12u);
}

TEST(Reassembler, MismatchedAndDuplicateFragmentsAreDropped) {
  Reassembler r;
  ASSERT_FALSE(r.add(1, 0, 2, true, bytes(1)));
  // The first copy of a fragment wins. The 9s from this duplicate never reach the joined bytes
  // checked below.
  EXPECT_FALSE(r.add(1, 0, 2, true, bytes(9)));   // duplicate: first one kept
  EXPECT_FALSE(r.add(1, 1, 3, true, bytes(9)));   // other count
  EXPECT_FALSE(r.add(1, 1, 2, false, bytes(9)));  // other key flag
  EXPECT_FALSE(r.add(1, 2, 2, true, bytes(9)));   // index beyond count
  // A count of zero is refused outright; no empty frame is created for counter 2.
  EXPECT_FALSE(r.add(2, 0, 0, true, bytes(9)));   // no fragments at all
  const auto done = r.add(1, 1, 2, true, bytes(2));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->bytes, (std::vector<uint8_t>{1, 1, 1, 2, 2, 2}));
}

TEST(Reassembler, RefusesFramesAboveEightMebibytes) {
  Reassembler r;
  // Two halves fill kMaxBytes exactly, so any byte in the third fragment overflows it. An empty
  // third fragment completes the frame at exactly the limit.
  const size_t half = Reassembler::kMaxBytes / 2;
  EXPECT_FALSE(r.add(0, 0, 3, true, std::vector<uint8_t>(half)));
  EXPECT_FALSE(r.add(0, 1, 3, true, std::vector<uint8_t>(half)));
  EXPECT_FALSE(r.add(0, 2, 3, true, std::vector<uint8_t>(1)));  // one byte too many
  const auto done = r.add(0, 2, 3, true, {});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->bytes.size(), Reassembler::kMaxBytes);
}

TEST(Reassembler, KeepsSixFramesInProgressAndCompletingDropsOlderOnes) {
  Reassembler r;
  ASSERT_TRUE(r.add(0, 0, 1, true, bytes(0)));
  // Frame 0 was a delivered key frame, so six unfinished deltas 1..6 do not yet break the chain.
  for (uint32_t c = 1; c <= 6; ++c) EXPECT_FALSE(r.add(c, 0, 2, false, bytes(1)));
  EXPECT_EQ(r.partials(), 6u);
  EXPECT_FALSE(r.waiting_for_key());
  // A seventh partial evicts the oldest, frame 1. Frame 1 can then never be delivered, so the
  // chain breaks and a key frame is needed.
  EXPECT_FALSE(r.add(7, 0, 2, false, bytes(1)));
  EXPECT_EQ(r.partials(), 6u);  // frame 1 gave way
  EXPECT_TRUE(r.waiting_for_key());
  const auto key = r.add(9, 0, 1, true, bytes(9));
  ASSERT_TRUE(key);
  EXPECT_EQ(r.partials(), 0u);  // 2..7 are older than a completed frame
  // Frame 5 is older than the delivered frame 9, so its late fragment is dropped instead of
  // starting a new partial.
  EXPECT_FALSE(r.add(5, 1, 2, false, bytes(5)));
  EXPECT_EQ(r.partials(), 0u);
}

TEST(Reassembler, ResetStartsOver) {
  Reassembler r;
  ASSERT_TRUE(r.add(100, 0, 1, true, bytes(1)));
  r.add(101, 0, 2, false, bytes(1));
  // last_ask is a public optional, set here only to check that reset() clears it.
  r.last_ask = std::chrono::steady_clock::now();
  r.reset();
  EXPECT_EQ(r.partials(), 0u);
  EXPECT_FALSE(r.last_delivered());
  EXPECT_FALSE(r.last_ask);
  EXPECT_TRUE(r.waiting_for_key());
  // After reset() any counter is accepted again, even one far below the 100 delivered before.
  EXPECT_TRUE(r.add(3, 0, 1, true, bytes(3)));  // a restarted sender counts from 0 again
}

}  // namespace
}  // namespace tl::media
