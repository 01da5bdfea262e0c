/*
 * Sample helpers for a mono audio path: channel mixing, a linear resampler, a fixed-size framer, a
 * locked sample queue that capture fills through push_capped and playback drains through
 * fill_output, int16 conversion, a level meter and a test sound. Resampler and Framer keep state
 * between calls, so each instance must be fed one continuous stream in order.
 */
#include "tl/media/framing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tl::media {

// Averages each interleaved frame and drops a trailing partial frame, so 5 samples with 2 channels
// give 2 outputs. Zero or one channel returns a plain copy.
std::vector<float> to_mono(std::span<const float> interleaved, size_t channels) {
  if (channels <= 1) return {interleaved.begin(), interleaved.end()};
  const size_t frames = interleaved.size() / channels;
  std::vector<float> out(frames);
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
    out[f] = sum / static_cast<float>(channels);
  }
  return out;
}

std::vector<float> from_mono(std::span<const float> mono, size_t channels) {
  if (channels == 0) return {};
  std::vector<float> out(mono.size() * channels);
  for (size_t i = 0; i < mono.size(); ++i) {
    std::fill_n(out.begin() + static_cast<ptrdiff_t>(i * channels), channels, mono[i]);
  }
  return out;
}

// ratio_ is the number of input samples per output sample. A zero rate falls back to 1.0, which
// process treats as pass-through.
Resampler::Resampler(uint32_t source_rate, uint32_t target_rate)
    : ratio_(source_rate == 0 || target_rate == 0
                 ? 1.0
                 : static_cast<double>(source_rate) / static_cast<double>(target_rate)) {}

// Interpolates at positions stepped by ratio_, blending block[i-1] (or last_ from the previous
// block when i is 0) with block[i], and carries the leftover position into the next call. With
// ratio 2, 4 samples and position 0: p = 0 gives last_, p = 2 gives block[1], and p = 4 stops the
// loop with position_ set to 0.
std::vector<float> Resampler::process(std::span<const float> block) {
  if (std::abs(ratio_ - 1.0) < std::numeric_limits<double>::epsilon()) {
    return {block.begin(), block.end()};
  }
  if (block.empty()) return {};
  std::vector<float> out;
  out.reserve(static_cast<size_t>(static_cast<double>(block.size()) / ratio_) + 2);
  const double length = static_cast<double>(block.size());
  double p = position_;
  while (std::floor(p) < length) {
    const auto i = static_cast<size_t>(p);
    const float a = i == 0 ? last_ : block[i - 1];
    const float b = block[i];
    out.push_back(a + (b - a) * static_cast<float>(p - static_cast<double>(i)));
    p += ratio_;
  }
  position_ = p - length;
  last_ = block.back();
  return out;
}

// Returns each complete kFrame chunk and keeps the rest, so 2·kFrame + 5 buffered samples give two
// frames and leave 5.
std::vector<std::vector<float>> Framer::push(std::span<const float> samples) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  std::vector<std::vector<float>> frames;
  size_t offset = 0;
  while (buffer_.size() - offset >= kFrame) {
    frames.emplace_back(buffer_.begin() + static_cast<ptrdiff_t>(offset),
                        buffer_.begin() + static_cast<ptrdiff_t>(offset + kFrame));
    offset += kFrame;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(offset));
  return frames;
}

size_t SampleQueue::size() {
  std::lock_guard lock(mutex);
  return samples.size();
}

void SampleQueue::clear() {
  std::lock_guard lock(mutex);
  samples.clear();
}

std::vector<float> SampleQueue::take_all() {
  std::lock_guard lock(mutex);
  std::vector<float> out(samples.begin(), samples.end());
  samples.clear();
  return out;
}

// Keeps at most the newest cap samples: 90 queued plus 30 pushed with cap 100 erases the oldest
// 20.
void push_capped(SampleQueue& queue, std::span<const float> samples, size_t cap) {
  std::lock_guard lock(queue.mutex);
  queue.samples.insert(queue.samples.end(), samples.begin(), samples.end());
  if (queue.samples.size() > cap) {
    queue.samples.erase(queue.samples.begin(),
                        queue.samples.begin() + static_cast<ptrdiff_t>(queue.samples.size() - cap));
  }
}

float Volume::get() {
  std::lock_guard lock(mutex_);
  return value_;
}

void Volume::set(float value) {
  std::lock_guard lock(mutex_);
  value_ = value;
}

// An empty queue yields silence, and each sample goes to every channel. The lock is held for the
// whole fill.
void fill_output(SampleQueue& queue, float volume, std::span<float> out, size_t channels) {
  if (channels == 0) return;
  const size_t frames = out.size() / channels;
  std::lock_guard lock(queue.mutex);
  for (size_t f = 0; f < frames; ++f) {
    float s = 0.0f;
    if (!queue.samples.empty()) {
      s = std::clamp(queue.samples.front() * volume, -1.0f, 1.0f);
      queue.samples.pop_front();
    }
    std::fill_n(out.begin() + static_cast<ptrdiff_t>(f * channels), channels, s);
  }
}

int16_t to_i16(float sample) {
  float v = sample * 32767.0f;
  // The negated test also catches NaN, which becomes 0. For example, 0.5 gives 16383 after
  // truncation.
  if (!(v >= -32768.0f)) v = std::isnan(v) ? 0.0f : -32768.0f;
  if (v > 32767.0f) v = 32767.0f;
  return static_cast<int16_t>(v);  // conversion truncates toward zero
}

float level_dbfs(std::span<const float> samples) {
  if (samples.empty()) return -96.0f;
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
  const double mean = sum / static_cast<double>(samples.size());
  if (mean == 0.0) return -96.0f;
  const double db = 20.0 * std::log10(std::sqrt(mean));
  if (!std::isfinite(db)) return -96.0f;
  return static_cast<float>(std::max(db, -96.0));
}

// Two tones in sequence, each with its own time origin, a fade-in over 0.01 s, an exp(-6t) decay
// and a peak of 0.25.
std::vector<float> test_sound() {
  std::vector<float> out;
  out.reserve(kTestSoundSamples);
  const auto tone = [&out](double freq, size_t count) {
    for (size_t n = 0; n < count; ++n) {
      const double t = static_cast<double>(n) / kRate;
      const double v = 0.25 * std::min(t / 0.01, 1.0) * std::exp(-6.0 * t) *
                       std::sin(2.0 * std::numbers::pi * freq * t);
      out.push_back(static_cast<float>(v));
    }
  };
  tone(660.0, 13440);
  tone(880.0, 15360);
  return out;
}

}  // namespace tl::media
