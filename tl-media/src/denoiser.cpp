/*
 * Supplies the denoiser used for Strong suppression. Each `process` call takes the next 480-sample
 * hop, slides it into a 960-sample analysis buffer, transforms it, updates the noise estimate and
 * applies a gain to each bin. It then transforms back and overlap-adds the result into the same
 * frame. All state carries over between calls, so the frames must come in order from one stream;
 * the output lags the input by one hop.
 */
#include "tl/media/denoiser.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace tl::media {
namespace {

// Short-time spectral noise suppression: 960-sample square-root Hann windows every 480
// samples (a 1024-point transform), the noise spectrum tracked by minimum statistics (the
// smallest smoothed power over about 1.5 s, corrected for its bias), and a Wiener gain from
// the decision-directed a-priori SNR, floored at -30 dB. The decision-directed estimate keeps
// the residual noise smooth instead of "musical". Latency: 480 samples (10 ms).
class SpectralDenoiser final : public Denoiser {
 public:
  static constexpr size_t kHop = 480;
  static constexpr size_t kWindow = 960;
  static constexpr size_t kFft = 1024;
  static constexpr size_t kBins = kFft / 2 + 1;
  static constexpr size_t kSubWindows = 8;  // minimum search over 8 × 19 frames ≈ 1.5 s
  static constexpr size_t kSubLength = 19;
  static constexpr float kSmoothing = 0.85f;    // power smoothing for the minimum search
  static constexpr float kMinimumBias = 1.8f;   // smoothed minima lie below the noise mean
  static constexpr float kPriorWeight = 0.97f;  // decision-directed weighting
  static constexpr float kGainFloor = 0.0316f;  // -30 dB

  SpectralDenoiser()
      : window_(kWindow),
        input_(kWindow, 0.0f),
        overlap_(kHop, 0.0f),
        smoothed_(kBins, 0.0f),
        noise_(kBins, 0.0f),
        current_min_(kBins, 1e30f),
        past_mins_(kSubWindows, std::vector<float>(kBins, 1e30f)),
        previous_clean_(kBins, 0.0f),
        spectrum_(kFft) {
    for (size_t n = 0; n < kWindow; ++n) {
      // A periodic square-root Hann window is used for both analysis and synthesis. Their product
      // is a Hann window, and at 50% overlap those sum to one, so an untouched spectrum gives back
      // the input delayed by one hop.
      window_[n] = static_cast<float>(
          std::sqrt(0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(n) / kWindow)));
    }
    // Ten-bit reversal of each index: 1 becomes 512 and 3 becomes 768.
    for (size_t i = 0; i < kFft; ++i) {
      size_t r = 0;
      for (size_t b = 1, v = i; b < kFft; b <<= 1, v >>= 1) r = (r << 1) | (v & 1);
      bit_reverse_[i] = static_cast<uint16_t>(r);
    }
    for (size_t k = 0; k < kFft / 2; ++k) {
      // Forward twiddle factors e^(-2πik/N); `fft` conjugates them for the inverse.
      twiddle_[k] = std::polar(1.0f, static_cast<float>(-2 * std::numbers::pi * k / kFft));
    }
  }

  void process(std::span<float, 480> frame) override {
    // The previous hop moves to the front and the new hop fills the back; on the first call the
    // front half is still zeros.
    std::copy(input_.begin() + kHop, input_.end(), input_.begin());
    std::copy(frame.begin(), frame.end(), input_.begin() + kHop);

    for (size_t n = 0; n < kFft; ++n) {
      // The 960 windowed samples are zero-padded to 1024 for the transform.
      spectrum_[n] = n < kWindow ? std::complex<float>(input_[n] * window_[n], 0.0f) : 0.0f;
    }
    fft(spectrum_, false);

    track_noise();
    // For each bin: the posterior SNR γ = power / noise; the prior ξ = 0.97 × (last clean power /
    // noise) + 0.03 × max(γ − 1, 0); gain = ξ / (1 + ξ), floored at 0.0316. With no clean power
    // from the last frame and power 11 times the noise, γ = 11, ξ = 0.3 and the gain is about
    // 0.23.
    for (size_t k = 0; k < kBins; ++k) {
      const float power = std::norm(spectrum_[k]);
      // `noise_` starts at zero, so this floor keeps the first frames from dividing by zero.
      const float noise = std::max(noise_[k], 1e-3f);
      const float posterior = power / noise;
      const float prior = kPriorWeight * previous_clean_[k] / noise +
                          (1 - kPriorWeight) * std::max(posterior - 1.0f, 0.0f);
      const float gain = std::max(prior / (1.0f + prior), kGainFloor);
      // The estimated clean power of this frame becomes the next frame's decision-directed term.
      previous_clean_[k] = gain * gain * power;
      spectrum_[k] *= gain;
      // Mirroring the conjugate keeps the spectrum Hermitian so the inverse comes out real. Bins 0
      // and 512 are their own mirrors, and bins 513 to 1023 are rewritten here.
      if (k > 0 && k < kFft / 2) spectrum_[kFft - k] = std::conj(spectrum_[k]);
    }
    fft(spectrum_, true);

    // The output is the saved windowed second half of the previous frame plus the windowed first
    // half of this one. The second half is saved for the next call, and inverse samples 960 to
    // 1023 are not used.
    for (size_t n = 0; n < kHop; ++n) {
      frame[n] = overlap_[n] + spectrum_[n].real() * window_[n];
      overlap_[n] = spectrum_[n + kHop].real() * window_[n + kHop];
    }
  }

 private:
  void track_noise() {
    for (size_t k = 0; k < kBins; ++k) {
      const float power = std::norm(spectrum_[k]);
      // The first frame seeds the smoothed power with its raw power.
      smoothed_[k] = frames_ == 0 ? power : kSmoothing * smoothed_[k] + (1 - kSmoothing) * power;
      current_min_[k] = std::min(current_min_[k], smoothed_[k]);
      float lowest = current_min_[k];
      for (const auto& past : past_mins_) lowest = std::min(lowest, past[k]);
      // The noise estimate is 1.8 times the lowest smoothed power in the current sub-window and
      // the eight past ones. Past entries start at 1e30, so they do not count until they are
      // filled.
      noise_[k] = kMinimumBias * lowest;
    }
    // Every 19 frames the current minimum replaces the oldest of the eight stored ones and
    // restarts. A minimum therefore stops counting after about 152 to 171 frames, about 1.5 s at
    // 10 ms per hop.
    if (++frames_ % kSubLength == 0) {
      past_mins_[sub_index_] = current_min_;
      sub_index_ = (sub_index_ + 1) % kSubWindows;
      std::fill(current_min_.begin(), current_min_.end(), 1e30f);
    }
  }

  // In-place radix-2 transform; the inverse is scaled by 1/N.
  void fft(std::vector<std::complex<float>>& a, bool inverse) const {
    // Bit-reversal permutation, then butterflies of doubling length; `j * step` picks the twiddle
    // e^(-2πij/len) for each length.
    for (size_t i = 0; i < kFft; ++i) {
      if (i < bit_reverse_[i]) std::swap(a[i], a[bit_reverse_[i]]);
    }
    for (size_t len = 2; len <= kFft; len <<= 1) {
      const size_t step = kFft / len;
      for (size_t i = 0; i < kFft; i += len) {
        for (size_t j = 0; j < len / 2; ++j) {
          auto w = twiddle_[j * step];
          if (inverse) w = std::conj(w);
          const auto u = a[i + j];
          const auto v = a[i + j + len / 2] * w;
          a[i + j] = u + v;
          a[i + j + len / 2] = u - v;
        }
      }
    }
    if (inverse) {
      for (auto& x : a) x /= static_cast<float>(kFft);
    }
  }

  std::vector<float> window_;
  std::vector<float> input_;
  std::vector<float> overlap_;
  std::vector<float> smoothed_;
  std::vector<float> noise_;
  std::vector<float> current_min_;
  std::vector<std::vector<float>> past_mins_;
  std::vector<float> previous_clean_;
  std::vector<std::complex<float>> spectrum_;
  std::array<uint16_t, kFft> bit_reverse_{};
  std::array<std::complex<float>, kFft / 2> twiddle_{};
  size_t frames_ = 0;
  size_t sub_index_ = 0;
};

}  // namespace

std::unique_ptr<Denoiser> make_denoiser() {
  return std::make_unique<SpectralDenoiser>();
}

}  // namespace tl::media
