/*
 * Unit tests for the sample-level helpers in framing.hpp. They cover Resampler rate conversion
 * across block boundaries, channel folding, 16-bit conversion, draining the speaker queue, the
 * capped queue, the Framer and level_dbfs. The last test compares every checked sample of
 * test_sound against its closed-form formula.
 */
#include "tl/media/framing.hpp"

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

namespace tl::media {
namespace {

TEST(Resampler, FortyFourPointOneKilohertzGives479Then480PerBlock) {
  Resampler r(44100, 48000);
  // 441 samples is 10 ms at 44.1 kHz, which is 480 samples at 48 kHz. Each output step advances
  // 44100/48000 = 0.91875 input samples.
  std::vector<float> block(441, 0.5f);
  const std::vector<size_t> expected = {479, 480, 480, 480};
  size_t total = 0;
  for (size_t i = 0; i < 100; ++i) {
    const size_t n = r.process(block).size();
    if (i < expected.size()) {
      EXPECT_EQ(n, expected[i]) << "block " << i;
    }
    // The fractional position carries across blocks, so a count may vary by one, but it never
    // drifts further.
    EXPECT_TRUE(n == 479 || n == 480 || n == 481) << n;
    total += n;
  }
  // One second of input gives one second at 48 kHz, less the sample the start position skips.
  EXPECT_NEAR(static_cast<double>(total), 48000.0, 1.0);
}

TEST(Resampler, BlocksJoinWithoutAJump) {
  // A ramp cut into uneven blocks must come out as an evenly rising ramp.
  Resampler r(44100, 48000);
  std::vector<float> ramp(4410);
  std::iota(ramp.begin(), ramp.end(), 0.0f);
  std::vector<float> out;
  size_t pos = 0;
  // The uneven lengths add up to 4410 (100+7+441+1+900+2961), covering the whole ramp. Tiny and
  // large blocks both test the carried state.
  for (size_t len : {100, 7, 441, 1, 900, 2961}) {
    auto part = r.process(std::span(ramp).subspan(pos, len));
    out.insert(out.end(), part.begin(), part.end());
    pos += len;
  }
  ASSERT_GT(out.size(), 4700u);
  for (size_t i = 1; i < out.size(); ++i) {
    // On a ramp whose values are its indices, each output step should rise by 0.91875.
    EXPECT_NEAR(out[i] - out[i - 1], 44100.0 / 48000.0, 1e-3) << i;
  }
  EXPECT_FLOAT_EQ(out[0], 0.0f);  // interpolates from the stored last sample (0) toward 0
}

TEST(Resampler, DownsamplingToTheSpeakerRateAndPassThrough) {
  struct Case {
    uint32_t from, to;
    size_t in, out;
  };
  const Case cases[] = {
      {48000, 48000, 480, 480},  // unchanged
      {48000, 0, 480, 480},      // an unknown rate counts as equal
      {48000, 24000, 480, 240},  // p = 1, 3, 5 ... 479
      {48000, 96000, 480, 958},  // p = 1, 1.5 ... 479.5
  };
  for (const auto& c : cases) {
    Resampler r(c.from, c.to);
    EXPECT_EQ(r.process(std::vector<float>(c.in, 0.1f)).size(), c.out) << c.from << "->" << c.to;
    // An empty block gives an empty result for every rate pair.
    EXPECT_TRUE(r.process({}).empty());
  }
}

TEST(Fold, SixChannelsBecomeTheirMeanAndAPartialFrameIsDropped) {
  std::vector<float> in = {0.6f,  0.0f,  -0.6f, 0.3f,  0.3f,  0.6f,   // mean 0.2
                           -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f,  // mean -1
                           0.9f,  0.9f};                              // incomplete
  const auto mono = to_mono(in, 6);
  ASSERT_EQ(mono.size(), 2u);
  EXPECT_NEAR(mono[0], 0.2f, 1e-6);
  EXPECT_FLOAT_EQ(mono[1], -1.0f);
  // With one channel the input comes back unchanged. from_mono copies each sample into every
  // channel of its frame.
  EXPECT_EQ(to_mono(in, 1), in);
  EXPECT_EQ(from_mono(std::vector<float>{0.5f, -0.25f}, 3),
            (std::vector<float>{0.5f, 0.5f, 0.5f, -0.25f, -0.25f, -0.25f}));
}

TEST(Speakers, SignedSixteenBitConversion) {
  // Scaling is by 32767 and truncates toward zero, so ±0.5 gives ±16383, not 16384. Values beyond
  // the range clamp, and -2 reaches -32768, the int16 minimum. NaN gives 0.
  const std::pair<float, int16_t> cases[] = {{1.0f, 32767},   {-1.0f, -32767}, {0.0f, 0},
                                             {2.0f, 32767},   {-2.0f, -32768}, {0.5f, 16383},
                                             {-0.5f, -16383}, {NAN, 0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(to_i16(in), out) << in;
  // The reverse conversions divide by 32768. from_u16 treats 32768 as the zero point.
  EXPECT_FLOAT_EQ(from_i16(-32768), -1.0f);
  EXPECT_FLOAT_EQ(from_u16(0), -1.0f);
  EXPECT_FLOAT_EQ(from_u16(32768), 0.0f);
}

TEST(Speakers, FillTakesOldestAppliesVolumeAndPlaysZerosWhenEmpty) {
  SampleQueue q;
  push_capped(q, std::vector<float>{0.4f, -0.8f}, 100);
  std::vector<float> out(8, 9.0f);  // 4 frames of 2 channels
  fill_output(q, 1.5f, out, 2);
  // 0.4·1.5 = 0.6, and -0.8·1.5 = -1.2 clamps to -1. Each sample fills both channels of its frame.
  // Frames after the queue runs dry become 0, overwriting the 9s.
  EXPECT_EQ(out, (std::vector<float>{0.6f, 0.6f, -1.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(q.size(), 0u);
}

TEST(Queue, PushCappedDropsTheOldest) {
  SampleQueue q;
  push_capped(q, std::vector<float>{1, 2, 3}, 4);
  push_capped(q, std::vector<float>{4, 5, 6}, 4);
  // The cap is 4, so the six pushed samples lose 1 and 2.
  EXPECT_EQ(q.take_all(), (std::vector<float>{3, 4, 5, 6}));
  EXPECT_TRUE(q.take_all().empty());
}

TEST(Framer, CutsFramesAndKeepsTheRemainder) {
  Framer f;
  EXPECT_TRUE(f.push(std::vector<float>(479, 1.0f)).empty());
  // 479 + 966 = 1445 samples make three 480-sample frames, with 5 left over. The first frame ends
  // with the single 2.0 that completes it.
  auto frames = f.push(std::vector<float>(1 + 960 + 5, 2.0f));
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& fr : frames) EXPECT_EQ(fr.size(), kFrame);
  EXPECT_FLOAT_EQ(frames[0][478], 1.0f);
  EXPECT_FLOAT_EQ(frames[0][479], 2.0f);
  EXPECT_EQ(f.buffered(), 5u);
}

TEST(Level, DbfsOfBlocks) {
  EXPECT_FLOAT_EQ(level_dbfs(std::vector<float>(480, 0.0f)), -96.0f);
  EXPECT_NEAR(level_dbfs(std::vector<float>(480, 1.0f)), 0.0f, 1e-5);
  // An RMS of 0.1 is -20 dBFS. Silence, 1e-9 (which would be -180 dB) and infinity all give the
  // -96 floor.
  EXPECT_NEAR(level_dbfs(std::vector<float>(480, -0.1f)), -20.0f, 1e-4);
  EXPECT_FLOAT_EQ(level_dbfs(std::vector<float>(480, 1e-9f)), -96.0f);
  EXPECT_FLOAT_EQ(level_dbfs(std::vector<float>(480, INFINITY)), -96.0f);
}

TEST(TestSound, TwoTonesWithAttackAndDecay) {
  const auto s = test_sound();
  ASSERT_EQ(s.size(), kTestSoundSamples);
  auto expect = [](double f, double t) {
    // A 10 ms linear attack times exp(-6t) shapes a 0.25-amplitude sine.
    return 0.25 * std::min(t / 0.01, 1.0) * std::exp(-6 * t) * std::sin(2 * M_PI * f * t);
  };
  for (size_t n : {0, 1, 100, 479, 480, 5000, 13439}) {
    EXPECT_NEAR(s[n], expect(660, n / 48000.0), 1e-6) << n;
  }
  for (size_t n : {0, 240, 10000, 15359}) {
    // The 880 Hz tone starts at sample 13440, 0.28 s at 48 kHz, with its own time restarting from
    // zero.
    EXPECT_NEAR(s[13440 + n], expect(880, n / 48000.0), 1e-6) << n;
  }
  float peak = 0;
  for (float v : s) peak = std::max(peak, std::abs(v));
  // The envelope stays below 1 once decay has begun, so the peak stays under 0.25.
  EXPECT_LT(peak, 0.25f);
  EXPECT_GT(peak, 0.2f);
}

}  // namespace
}  // namespace tl::media
