#pragma once
// Turns raw 10 ms microphone frames into what is sent or recorded: input gain, echo
// cancellation against what the speakers play, high-pass filter, noise suppression, automatic
// gain, level meter, noise floor and the voice-activity / push-to-talk gate.

#include <memory>
#include <span>
#include <vector>

#include "tl/media/denoiser.hpp"
#include "tl/media/settings.hpp"

namespace webrtc {
class AudioProcessing;
}

namespace tl::media {

class CaptureChain {
 public:
  // Adaptive digital gain as this processor offers it: headroom 5 dB becomes its target level
  // (-5 dBFS), maximum gain 50 dB its compression gain, with the limiter on. It has no setting
  // for the initial gain (15 dB), the largest gain change per second (6 dB) or the highest
  // output noise level (-50 dBFS); its own adaptation takes their place.
  static constexpr int kAgcTargetLevelDbfs = 5;
  static constexpr int kAgcCompressionGainDb = 50;
  static constexpr int kHangoverMs = 300;
  static constexpr int kFrameMs = 10;
  static constexpr float kLevelFall = 0.4f;
  static constexpr float kFloorRise = 0.02f;  // 2 dB per second

  explicit CaptureChain(const AudioSettings& settings);
  ~CaptureChain();
  CaptureChain(const CaptureChain&) = delete;
  CaptureChain& operator=(const CaptureChain&) = delete;

  // Reconfigures in place, keeping level, noise floor, hangover and key state.
  void set_settings(const AudioSettings& settings);
  const AudioSettings& settings() const { return settings_; }

  struct Result {
    bool gate = false;
    float level = -96.0f;
  };
  // Processes one 480-sample frame in place. Other lengths are left alone with the gate closed.
  Result process(std::span<float> frame);

  // The 480 samples being played, as the echo canceller's reference.
  void feed_speaker(std::span<const float> block);

  // Push-to-talk key: releasing it keeps the gate open for pttReleaseMs.
  void set_key(bool held);

  // The voice-activity threshold in force: noise floor + 12 dB (at least -60) when automatic.
  float threshold() const;
  float level() const { return level_; }
  float noise_floor() const { return floor_; }
  int hangover_ms() const { return hangover_; }
  bool has_denoiser() const { return denoiser_ != nullptr; }

 private:
  void configure();

  std::unique_ptr<webrtc::AudioProcessing> processor_;
  std::unique_ptr<Denoiser> denoiser_;
  AudioSettings settings_;
  std::vector<float> scratch_;
  float level_ = -96.0f;
  float floor_ = -70.0f;
  int hangover_ = 0;
  bool key_held_ = false;
};

}  // namespace tl::media
