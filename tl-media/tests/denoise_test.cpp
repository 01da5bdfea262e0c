// How much the "strong" setting (the processor's suppressor at its high level followed by the
// stand-in denoiser) removes beyond "standard", measured on speech in steady noise.

#include <cmath>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include "speech.hpp"
#include "tl/media/capture.hpp"
#include "tl/media/framing.hpp"

namespace tl::media {
namespace {

struct Measure {
  float pause_db;      // output level where the clean speech is silent: residual noise
  float speech_db;     // output level where the clean speech is loud
  double correlation;  // output against the clean speech, over the loud frames
};

Measure run(NoiseSuppression ns, const std::vector<float>& clean, const std::vector<float>& noisy) {
  AudioSettings s;
  s.noiseSuppression = ns;
  s.autoGain = false;
  s.echoCancellation = false;
  CaptureChain chain(s);
  std::vector<float> pause, speech_out, speech_in;
  const size_t frames = noisy.size() / kFrame;
  for (size_t i = 0; i < frames; ++i) {
    std::vector<float> f(noisy.begin() + i * kFrame, noisy.begin() + (i + 1) * kFrame);
    chain.process(f);
    if (i < 200) continue;  // let the noise estimates settle (2 s)
    const std::span<const float> c(clean.data() + i * kFrame, kFrame);
    const float clean_db = level_dbfs(c);
    // A pause: no speech within 100 ms either side, so that the processing delay does not
    // count speech as residual noise.
    const bool quiet = i + 10 < frames &&
                       level_dbfs(std::span(clean).subspan((i - 10) * kFrame, 21 * kFrame)) < -70;
    if (quiet) pause.insert(pause.end(), f.begin(), f.end());
    if (clean_db > -30) {
      speech_out.insert(speech_out.end(), f.begin(), f.end());
      speech_in.insert(speech_in.end(), c.begin(), c.end());
    }
  }
  // The suppressors delay the sound a little (band splitting, overlapping windows): take the
  // best alignment within 40 ms.
  double best = 0;
  for (size_t lag = 0; lag < 1920; lag += 4) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i + lag < speech_out.size(); ++i) {
      xy += double(speech_in[i]) * speech_out[i + lag];
      xx += double(speech_in[i]) * speech_in[i];
      yy += double(speech_out[i + lag]) * speech_out[i + lag];
    }
    best = std::max(best, xy / std::sqrt(xx * yy + 1e-30));
  }
  return {level_dbfs(pause), level_dbfs(speech_out), best};
}

TEST(StrongNoiseSuppression, RemovesMoreNoiseThanStandardAndKeepsTheSpeech) {
  auto clean = testing::speech(
      "Please call me back when you get home, we need to talk about the weekend.", 0.5f);
  ASSERT_GT(clean.size(), 48000u * 3);
  // Two seconds of silence first, so the estimators meet the noise alone.
  clean.insert(clean.begin(), 96000, 0.0f);
  struct Noise {
    const char* name;
    std::function<float(std::mt19937&)> sample;
  };
  std::normal_distribution<float> white(0.0f, 0.03f);  // -30 dBFS
  float brown_state = 0;
  const Noise noises[] = {
      {"white", [&](std::mt19937& g) { return white(g); }},
      {"rumble",
       [&](std::mt19937& g) {  // low-frequency heavy, like a fan or traffic
         brown_state = 0.995f * brown_state + white(g) * 0.3f;
         return brown_state;
       }},
  };
  for (const auto& noise : noises) {
    std::mt19937 rng(5);
    std::vector<float> noisy(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) noisy[i] = clean[i] + noise.sample(rng);
    const auto off = run(NoiseSuppression::Off, clean, noisy);
    const auto standard = run(NoiseSuppression::Standard, clean, noisy);
    const auto strong = run(NoiseSuppression::Strong, clean, noisy);
    for (const auto& [name, m] :
         {std::pair{"off", off}, {"standard", standard}, {"strong", strong}}) {
      std::printf("%s noise, %-8s: pauses %.1f dBFS, speech %.1f dBFS, correlation %.3f\n",
                  noise.name, name, m.pause_db, m.speech_db, m.correlation);
    }
    EXPECT_LT(standard.pause_db, off.pause_db - 6) << noise.name;
    EXPECT_LT(strong.pause_db, standard.pause_db - 10) << noise.name;
    EXPECT_GT(strong.speech_db, standard.speech_db - 2) << noise.name;
    EXPECT_GT(strong.correlation, standard.correlation - 0.1) << noise.name;
  }
}

}  // namespace
}  // namespace tl::media
