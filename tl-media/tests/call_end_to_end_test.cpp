// Two call loops talking over a simulated relay: speech goes in at one end and must come out
// at the other, recognisably and with a bounded delay, also when packets are lost.

#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "sim.hpp"
#include "speech.hpp"

namespace tl::media {
namespace {

using testing::FakeIo;
using testing::Network;
using testing::SimLink;

struct Outcome {
  double waveform = 0;  // best normalised cross-correlation of the waveforms
  double envelope = 0;  // Pearson correlation of the 10 ms loudness envelopes at that delay
  double latency_ms = 0;
  uint64_t sent = 0;
  uint64_t dropped = 0;
};

double pearson(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t n = std::min(a.size(), b.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
  ma /= n;
  mb /= n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

const std::vector<float>& talk() {
  static const auto s = testing::speech(testing::kSentences, 0.5f);
  return s;
}

Outcome run_call(double loss, uint32_t seed, AudioSettings settings = {}) {
  const auto& speech = talk();
  EXPECT_GT(speech.size(), 48000u * 5) << "espeak-ng produced no speech";
  std::vector<float> input(speech);
  input.resize(speech.size() + 48000, 0.0f);  // a second of quiet to drain the path

  const crypto::Bytes key(32, 0x5A);
  std::string error;
  CallLoop caller(CallMedia::create(key, kSideCaller, settings.bitrate, error), settings, true);
  CallLoop callee(CallMedia::create(key, kSideCallee, settings.bitrate, error), settings, true);
  FakeIo caller_io(input);
  FakeIo callee_io(std::vector<float>(input.size(), 0.0f));
  Network::Options opts{.loss = loss, .seed = seed};
  Network to_callee(opts);
  opts.seed = seed + 1;
  Network to_caller(opts);
  int now = 0;
  SimLink caller_link(to_callee, to_caller, now);
  SimLink callee_link(to_caller, to_callee, now);

  const int steps = static_cast<int>(input.size() / testing::kStepSamples);
  for (now = 0; now < steps; ++now) {
    caller_io.step();
    callee_io.step();
    EXPECT_FALSE(caller.round(caller_io, caller_link));
    EXPECT_FALSE(callee.round(callee_io, callee_link));
  }

  const auto& heard = callee_io.output;
  Outcome o;
  o.sent = to_callee.sent;
  o.dropped = to_callee.dropped;
  // Coarse delay from the 10 ms loudness envelopes.
  const auto env_in = testing::envelope(speech);
  size_t coarse = 0;
  for (size_t lag = 0; lag < 50; ++lag) {
    const double c = pearson(env_in, testing::envelope(heard, lag * 480));
    if (c > o.envelope) o.envelope = c, coarse = lag;
  }
  // The delay is not one number: the jitter buffer prebuffers again after each pause. So each
  // 100 ms window of speech is matched on its own, within 20 ms of the coarse delay, and the
  // waveform correlations are averaged weighted by the window's energy. (Without the capture
  // chain's processing the same measure gives 0.95: suppression and gain reshape the wave.)
  constexpr size_t kWindow = 4800;
  double weighted = 0, weights = 0;
  std::vector<double> lags;
  for (size_t start = 0; start + kWindow <= speech.size(); start += kWindow) {
    const std::vector<float> x(speech.begin() + start, speech.begin() + start + kWindow);
    double energy = 0;
    for (float v : x) energy += double(v) * v;
    if (energy / kWindow < 1e-4) continue;  // quieter than -40 dBFS: a pause
    const size_t centre = start + coarse * 480;
    const size_t from = centre > 960 ? centre - 960 : 0;
    if (from + kWindow + 1920 > heard.size()) break;
    const std::vector<float> y(heard.begin() + from, heard.begin() + from + kWindow + 1920);
    const auto m = testing::best_match(x, y, 1920);
    weighted += m.correlation * energy;
    weights += energy;
    lags.push_back(static_cast<double>(from + m.lag - start) / 48.0);
  }
  o.waveform = weights > 0 ? weighted / weights : 0;
  std::sort(lags.begin(), lags.end());
  o.latency_ms = lags.empty() ? 0 : lags[lags.size() / 2];
  return o;
}

TEST(CallEndToEnd, SpeechArrivesRecognisablyWithBoundedDelay) {
  const auto o = run_call(0.0, 11);
  std::printf(
      "call: no loss: waveform correlation %.3f, envelope correlation %.3f, one-way latency "
      "%.1f ms, %llu packets\n",
      o.waveform, o.envelope, o.latency_ms, static_cast<unsigned long long>(o.sent));
  EXPECT_GT(o.sent, 200u);
  EXPECT_GT(o.waveform, 0.8);
  EXPECT_GT(o.envelope, 0.85);
  // Framing (20 ms) + network (20-60 ms) + prebuffer (60 ms) + speaker queue (80 ms).
  EXPECT_GT(o.latency_ms, 100.0);
  EXPECT_LT(o.latency_ms, 300.0);
}

TEST(CallEndToEnd, TenPercentLossStaysIntelligible) {
  const auto o = run_call(0.10, 23);
  std::printf(
      "call: 10%% loss (%llu of %llu dropped): waveform correlation %.3f, envelope correlation "
      "%.3f, one-way latency %.1f ms\n",
      static_cast<unsigned long long>(o.dropped), static_cast<unsigned long long>(o.sent),
      o.waveform, o.envelope, o.latency_ms);
  EXPECT_GT(o.dropped, o.sent / 20);
  EXPECT_GT(o.waveform, 0.7);
  EXPECT_GT(o.envelope, 0.85);
  EXPECT_LT(o.latency_ms, 300.0);
}

TEST(CallEndToEnd, AnotherKeyHearsNothing) {
  const auto& speech = talk();
  std::string error;
  AudioSettings settings;
  CallLoop caller(CallMedia::create(crypto::Bytes(32, 1), kSideCaller, 32000, error), settings,
                  true);
  CallLoop stranger(CallMedia::create(crypto::Bytes(32, 2), kSideCallee, 32000, error), settings,
                    true);
  FakeIo caller_io(std::vector<float>(speech.begin(), speech.begin() + 48000 * 2));
  FakeIo stranger_io(std::vector<float>(48000 * 2, 0.0f));
  Network a({}), b({});
  int now = 0;
  SimLink l1(a, b, now), l2(b, a, now);
  for (now = 0; now < 400; ++now) {
    caller_io.step();
    stranger_io.step();
    caller.round(caller_io, l1);
    stranger.round(stranger_io, l2);
  }
  EXPECT_GT(a.sent, 20u);
  EXPECT_EQ(stranger.media().rejected(), a.sent - a.in_flight.size());
  for (float s : stranger_io.output) ASSERT_EQ(s, 0.0f);
}

}  // namespace
}  // namespace tl::media
