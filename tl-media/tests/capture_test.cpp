/*
 * Tests CaptureChain, which changes each frame in place and reports a level and a gate decision.
 * The checks cover input gain with clamping, a peak-holding meter, the noise floor behind the
 * automatic threshold, and hangovers after speech or a push-to-talk release. They also cover the
 * optional echo cancellation, automatic gain and denoiser. Synthetic sines give exact numbers,
 * while synthesised speech and a simulated echo are judged by level differences between runs.
 */
#include "tl/media/capture.hpp"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "speech.hpp"
#include "tl/media/framing.hpp"

namespace tl::media {
namespace {

// No processing: gain, meter, floor and gate alone.
AudioSettings plain() {
  AudioSettings s;
  s.noiseSuppression = NoiseSuppression::Off;
  s.echoCancellation = false;
  s.autoGain = false;
  s.highPass = false;
  return s;
}

// 1 kHz: whole periods in a frame, so the RMS is exactly amplitude / sqrt(2).
std::vector<float> sine(float amplitude, double freq = 1000, size_t offset = 0) {
  std::vector<float> f(kFrame);
  for (size_t i = 0; i < kFrame; ++i) {
    f[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * freq * (i + offset) / 48000.0));
  }
  return f;
}

TEST(CaptureChain, SilenceMeasuresMinus96WithEverythingOn) {
  CaptureChain chain(AudioSettings{});
  for (int i = 0; i < 50; ++i) {
    std::vector<float> frame(kFrame, 0.0f);
    const auto r = chain.process(frame);
    // Even with all processing on, silence reads -96 and never opens the gate.
    EXPECT_FLOAT_EQ(r.level, -96.0f);
    EXPECT_FALSE(r.gate);
  }
}

TEST(CaptureChain, OneLoudFrameKeepsTheGateOpenFor29More) {
  auto s = plain();
  s.autoThreshold = false;
  s.thresholdDb = -30;
  CaptureChain chain(s);
  auto loud = sine(0.5f);
  EXPECT_TRUE(chain.process(loud).gate);
  // One loud frame sets a 300 ms hangover. The loop below shows that exactly 29 quiet frames then
  // stay open, all at the start.
  EXPECT_EQ(chain.hangover_ms(), 300);
  int open = 0;
  for (int i = 0; i < 40; ++i) {
    std::vector<float> quiet(kFrame, 0.0f);
    if (chain.process(quiet).gate) {
      EXPECT_EQ(open, i) << "the open frames come first";
      ++open;
    }
  }
  EXPECT_EQ(open, 29);
}

TEST(CaptureChain, PushToTalkReleaseKeepsTheGateOpen190Ms) {
  auto s = plain();
  s.inputMode = InputMode::PushToTalk;
  CaptureChain chain(s);
  auto loud = sine(0.9f);
  EXPECT_FALSE(chain.process(loud).gate) << "voice does not open the gate in push-to-talk";
  chain.set_key(true);
  for (int i = 0; i < 5; ++i) {
    std::vector<float> quiet(kFrame, 0.0f);
    EXPECT_TRUE(chain.process(quiet).gate);
  }
  chain.set_key(false);
  int open = 0;
  for (int i = 0; i < 30; ++i) {
    std::vector<float> quiet(kFrame, 0.0f);
    open += chain.process(quiet).gate ? 1 : 0;
  }
  // Releasing the key keeps the gate open for 19 more frames.
  EXPECT_EQ(open, 19);
  chain.set_key(false);  // released again without a press: no new hangover
  // A hangover is only set when a press is released, not by a second release.
  EXPECT_EQ(chain.hangover_ms(), 0);
}

TEST(CaptureChain, AutomaticThresholdFollowsTheNoiseFloorButNotBelowMinus60) {
  auto s = plain();
  CaptureChain chain(s);
  // The threshold sits 12 dB above the floor with a -60 minimum: a floor of -70 gives -58, while a
  // floor of -80 would give -68 and is clamped to -60.
  EXPECT_FLOAT_EQ(chain.threshold(), -58.0f);  // floor starts at -70
  for (int i = 0; i < 10; ++i) {
    auto f = sine(0.0001f * std::sqrt(2.0f));  // -80 dBFS
    chain.process(f);
  }
  // The floor drops to quieter input within ten frames.
  EXPECT_NEAR(chain.noise_floor(), -80.0f, 0.05f);
  EXPECT_FLOAT_EQ(chain.threshold(), -60.0f);
  // The floor rises 0.02 dB per frame toward louder input.
  for (int i = 0; i < 100; ++i) {
    auto f = sine(0.01f * std::sqrt(2.0f));  // -40 dBFS
    chain.process(f);
  }
  // At 0.02 dB per frame, a hundred frames lift the floor from -80 to -78.
  EXPECT_NEAR(chain.noise_floor(), -78.0f, 0.05f);
  s.autoThreshold = false;
  s.thresholdDb = -33;
  chain.set_settings(s);
  EXPECT_FLOAT_EQ(chain.threshold(), -33.0f);
  EXPECT_NEAR(chain.noise_floor(), -78.0f, 0.05f);  // kept across reconfiguration
}

TEST(CaptureChain, LevelHoldsPeaksAndFalls04DbPerFrame) {
  CaptureChain chain(plain());
  auto loud = sine(std::sqrt(2.0f) * 0.1f);  // -20 dBFS
  EXPECT_NEAR(chain.process(loud).level, -20.0f, 0.01f);
  for (int i = 1; i <= 10; ++i) {
    std::vector<float> quiet(kFrame, 0.0f);
    // The level falls 0.4 dB per frame from the -20 peak, so it reads -24 after ten frames.
    EXPECT_NEAR(chain.process(quiet).level, -20.0f - 0.4f * i, 0.01f);
  }
}

TEST(CaptureChain, InputGainAndClamp) {
  struct Case {
    float gain_db, in, out;
  };
  // +20 dB turns 0.05 into 0.5, and -20 dB does the reverse. 0.5 raised by 20 dB would be 5 and is
  // clamped to 1.0, and negative samples pass unchanged at 0 dB.
  for (const auto& c : {Case{20, 0.05f, 0.5f}, Case{-20, 0.5f, 0.05f}, Case{20, 0.5f, 1.0f},
                        Case{0, -0.7f, -0.7f}}) {
    auto s = plain();
    s.inputGainDb = c.gain_db;
    CaptureChain chain(s);
    std::vector<float> frame(kFrame, c.in);
    chain.process(frame);
    // The frame is changed in place, so a sample from inside it shows the gain.
    EXPECT_NEAR(frame[100], c.out, 1e-5) << c.gain_db << " " << c.in;
  }
}

TEST(CaptureChain, WrongFrameLengthIsLeftAlone) {
  CaptureChain chain(AudioSettings{});
  // A 479-sample frame is not processed: the data stays unchanged, the level reads -96, and the
  // gate stays shut.
  std::vector<float> frame(479, 0.7f);
  const auto r = chain.process(frame);
  EXPECT_FALSE(r.gate);
  EXPECT_FLOAT_EQ(r.level, -96.0f);
  EXPECT_EQ(frame, std::vector<float>(479, 0.7f));
}

TEST(CaptureChain, StrongNoiseSuppressionBringsTheDenoiser) {
  AudioSettings s;
  CaptureChain chain(s);
  // Only Strong brings the denoiser, and switching back to Off removes it again.
  EXPECT_FALSE(chain.has_denoiser());
  s.noiseSuppression = NoiseSuppression::Strong;
  chain.set_settings(s);
  EXPECT_TRUE(chain.has_denoiser());
  s.noiseSuppression = NoiseSuppression::Off;
  chain.set_settings(s);
  EXPECT_FALSE(chain.has_denoiser());
}

// Level of the last `tail` frames of a run of the chain over `input`.
float tail_level(CaptureChain& chain, const std::vector<float>& input, size_t tail,
                 const std::vector<float>* reference = nullptr) {
  // A trailing partial frame is dropped, and tail must not exceed frames or the unsigned
  // subtraction wraps.
  const size_t frames = input.size() / kFrame;
  std::vector<float> out;
  for (size_t i = 0; i < frames; ++i) {
    // The speaker reference for each frame is fed before the matching microphone frame.
    if (reference) chain.feed_speaker(std::span(*reference).subspan(i * kFrame, kFrame));
    std::vector<float> f(input.begin() + i * kFrame, input.begin() + (i + 1) * kFrame);
    chain.process(f);
    if (i >= frames - tail) out.insert(out.end(), f.begin(), f.end());
  }
  return level_dbfs(out);
}

TEST(CaptureChain, CancelsAnEchoOfWhatThePlayerPlays) {
  // Far-end noise bursts played by the speakers come back 40 ms later at a third of the level.
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  const size_t n = 48000 * 4;
  std::vector<float> far(n);
  // The bursts alternate every 9600 samples (200 ms) between full and 0.3 amplitude.
  for (size_t i = 0; i < n; ++i) far[i] = noise(rng) * (((i / 9600) % 2) ? 1.0f : 0.3f);
  std::vector<float> mic(n, 0.0f);
  // A 1920-sample delay is 40 ms at 48 kHz, and the echo comes back at 0.3 gain.
  for (size_t i = 1920; i < n; ++i) mic[i] = far[i - 1920] * 0.3f;

  auto s = plain();
  CaptureChain without(s);
  const float raw = tail_level(without, mic, 100);
  s.echoCancellation = true;
  CaptureChain with(s);
  const float cancelled = tail_level(with, mic, 100, &far);
  std::printf("echo: %.1f dBFS without cancellation, %.1f dBFS with\n", raw, cancelled);
  // Cancellation must lower the last second by at least 15 dB.
  EXPECT_LT(cancelled, raw - 15.0f);
}

TEST(CaptureChain, AutomaticGainRaisesQuietSpeech) {
  const auto in = testing::speech(testing::kSentences, 0.02f);
  ASSERT_GT(in.size(), 48000u * 5);
  auto s = plain();
  CaptureChain flat(s);
  const float before = tail_level(flat, in, 300);
  s.autoGain = true;
  CaptureChain agc(s);
  const float after = tail_level(agc, in, 300);
  std::printf("gain: %.1f dBFS without, %.1f dBFS with automatic gain\n", before, after);
  // Over the last 300 frames (3 s), automatic gain must raise the 0.02-amplitude speech by more
  // than 10 dB.
  EXPECT_GT(after, before + 10.0f);
}

}  // namespace
}  // namespace tl::media
