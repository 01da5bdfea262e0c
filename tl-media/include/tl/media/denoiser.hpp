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

// The stand-in on this platform (no recurrent-network denoiser is packaged here): a
// short-time spectral Wiener suppressor with minimum-statistics noise tracking, after the
// processor's own suppressor. It adds 10 ms of latency.
std::unique_ptr<Denoiser> make_denoiser();

}  // namespace tl::media
