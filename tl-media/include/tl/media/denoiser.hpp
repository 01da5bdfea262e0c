#pragma once
// The extra noise suppressor behind the "strong" setting. It works on 480-sample frames at
// 48 kHz scaled like 16-bit audio (±32768), the shape a recurrent-network denoiser takes, so
// one can replace the stand-in without touching the capture chain.

#include <memory>
#include <span>

namespace tl::media {

class Denoiser {
 public:
  virtual ~Denoiser() = default;
  // Denoises 480 samples in place.
  virtual void process(std::span<float, 480> frame) = 0;
};

// The stand-in on this platform: a second, independent spectral noise suppressor (the audio
// processing library's suppressor at its most aggressive level) after the main one. Nothing if
// it cannot be built.
std::unique_ptr<Denoiser> make_denoiser();

}  // namespace tl::media
