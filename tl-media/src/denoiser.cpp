#include "tl/media/denoiser.hpp"

#include <algorithm>
#include <array>

#include "webrtc_apm.hpp"

namespace tl::media {
namespace {

class SpectralDenoiser final : public Denoiser {
 public:
  explicit SpectralDenoiser(webrtc::AudioProcessing* apm) : apm_(apm) {}

  void process(std::span<float, 480> frame) override {
    for (size_t i = 0; i < frame.size(); ++i) {
      buffer_[i] = std::clamp(frame[i] / 32768.0f, -1.0f, 1.0f);
    }
    float* channels[] = {buffer_.data()};
    const webrtc::StreamConfig mono(48000, 1);
    if (apm_->ProcessStream(channels, mono, mono, channels) != webrtc::AudioProcessing::kNoError) {
      return;  // leave the frame as it was
    }
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = buffer_[i] * 32768.0f;
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  std::array<float, 480> buffer_{};
};

}  // namespace

std::unique_ptr<Denoiser> make_denoiser() {
  webrtc::Config config;
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  if (!apm) return nullptr;
  apm->echo_cancellation()->Enable(false);
  apm->high_pass_filter()->Enable(false);
  apm->gain_control()->Enable(false);
  apm->voice_detection()->Enable(false);
  if (apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kVeryHigh) != 0 ||
      apm->noise_suppression()->Enable(true) != 0) {
    return nullptr;
  }
  return std::make_unique<SpectralDenoiser>(apm.release());
}

}  // namespace tl::media
