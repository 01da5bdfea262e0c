#include "tl/media/qos.hpp"

#include <gtest/gtest.h>

namespace tl::media {
namespace {

using namespace std::chrono_literals;
using Instant = Qos::Instant;

const Instant t0 = Instant{} + 1000s;

TEST(Qos, StartsWithFourteenFramesInFlight) {
  Qos q;
  EXPECT_EQ(q.fps(), 30u);
  EXPECT_EQ(q.rate_kbps(), 5000u);
  EXPECT_EQ(q.max_in_flight(), 14u);  // ceil(30 × 0.45)
}

TEST(Qos, InFlightLimitFromRoundTrips) {
  struct Case {
    std::vector<std::chrono::milliseconds> delays;
    uint32_t limit;
  };
  const Case cases[] = {
      {{3ms}, 8},  // counted as 5: ceil(30 × 0.255)
      {{40ms, 300ms, 300ms, 300ms, 300ms, 300ms, 300ms, 300ms, 300ms, 300ms}, 10},  // 80 + 250
      {{1ms, 1ms}, 8},
      {{2000ms, 2000ms}, 68},  // 2.25 s × 30 = 67.5
      {{9000ms}, 90},          // capped
  };
  for (const auto& c : cases) {
    Qos q;
    Instant t = t0;
    for (auto d : c.delays) q.delay(t += 10ms, d);
    EXPECT_EQ(q.max_in_flight(), c.limit) << c.delays.size() << " " << c.delays.front().count();
  }
}

TEST(Qos, LimitFollowsNewSamplesAndOldOnesExpire) {
  Qos q;
  q.delay(t0, 2000ms);
  EXPECT_EQ(q.max_in_flight(), 68u);
  q.delay(t0 + 11s, 100ms);           // the 2 s sample is more than 10 s old now
  EXPECT_EQ(q.max_in_flight(), 11u);  // ceil(30 × 0.35) = 10.5
}

TEST(Qos, StallsCutToBottom) {
  Qos q;
  Instant t = t0;
  EXPECT_TRUE(q.second(t += 1s, 1500ms));
  EXPECT_EQ(q.fps(), 22u);
  EXPECT_EQ(q.rate_kbps(), 3000u);
  for (int i = 0; i < 20; ++i) q.second(t += 1s, 5s);
  EXPECT_EQ(q.fps(), 5u);
  EXPECT_EQ(q.rate_kbps(), 600u);
  EXPECT_FALSE(q.second(t += 1s, 5s));
  // Just under the threshold is no stall (and without delay samples nothing else changes).
  Qos fresh;
  EXPECT_FALSE(fresh.second(t0, 1499ms));
  EXPECT_EQ(fresh.fps(), 30u);
}

TEST(Qos, StallThresholdIsThreeTimesTheSmallestDelay) {
  Qos q;
  q.delay(t0, 800ms);
  // The sample is over a second old, so only a stall can change anything. T = 2.4 s.
  EXPECT_FALSE(q.second(t0 + 1100ms, 2300ms));
  EXPECT_TRUE(q.second(t0 + 1200ms, 2400ms));
  EXPECT_EQ(q.rate_kbps(), 3000u);
}

TEST(Qos, GentleCutWaitsOneSecondThenCutsFifteenPercent) {
  Qos q;
  Instant t = t0;
  for (int i = 0; i < 9; ++i) q.delay(t += 100ms, 100ms);  // base and older median 100 ms
  t += 2s;
  q.delay(t - 500ms, 250ms);  // growth 150 ≥ B 125, excess 150 < C 600
  EXPECT_FALSE(q.second(t, std::nullopt));
  EXPECT_EQ(q.rate_kbps(), 5000u);
  t += 1s;
  q.delay(t - 500ms, 250ms);
  EXPECT_TRUE(q.second(t, std::nullopt));
  EXPECT_EQ(q.rate_kbps(), 4250u);
  EXPECT_EQ(q.fps(), 30u);
}

TEST(Qos, StrongCutWhenDelayExceedsItsBase) {
  Qos q;
  Instant t = t0;
  q.delay(t, 100ms);
  t += 2s;
  q.delay(t - 200ms, 900ms);  // excess 800 ≥ C 600
  EXPECT_TRUE(q.second(t, std::nullopt));
  EXPECT_EQ(q.rate_kbps(), 3750u);
}

TEST(Qos, IncreasesStopAtSixtyFramesAndTwelveMegabits) {
  Qos q;
  Instant t = t0;
  const std::vector<uint32_t> fps = {36, 43, 51, 60, 60};
  const std::vector<uint32_t> rate = {5625, 6328, 7119, 8008, 9009};
  for (size_t i = 0; i < 30; ++i) {
    q.delay(t + 500ms, 50ms);
    q.second(t += 1s, std::nullopt);
    if (i < fps.size()) {
      EXPECT_EQ(q.fps(), fps[i]) << i;
      EXPECT_EQ(q.rate_kbps(), rate[i]) << i;
    }
  }
  EXPECT_EQ(q.fps(), 60u);
  EXPECT_EQ(q.rate_kbps(), 12000u);
}

TEST(Qos, DeliveredRateCutWhenHeldBack) {
  Qos q;
  Instant t = t0;
  q.acked(t, 1);  // the first ack, 3 s before the second
  for (int i = 0; i < 20; ++i) q.acked(t + 1100ms + i * 100ms, 37500);
  t += 3s;
  q.acked(t, 0);  // ignored
  q.set_limited();
  EXPECT_TRUE(q.second(t, std::nullopt));
  // The last 2 s hold 750,000 bytes: 3,000 kbit/s delivered, 9/10 of it.
  EXPECT_EQ(q.rate_kbps(), 2700u);
  EXPECT_EQ(q.fps(), 30u);
  // Not limited: no delivered-rate cut, and no delays means nothing changes.
  EXPECT_FALSE(q.second(t + 1s, std::nullopt));
}

TEST(Qos, MedianIsTheUpperMiddle) {
  EXPECT_FALSE(Qos::median({}).has_value());
  EXPECT_EQ(Qos::median({3ms, 1ms}), Qos::Duration(3ms));
  EXPECT_EQ(Qos::median({5ms, 1ms, 9ms}), Qos::Duration(5ms));
}

}  // namespace
}  // namespace tl::media
