#pragma once
// The engine's working format is mono 32-bit float in [-1, 1] at 48 kHz. These helpers sit
// between it and the devices: channel folding, rate conversion, cutting into 10 ms frames,
// the shared sample queues and the two-tone test sound.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tl::media {

constexpr uint32_t kRate = 48000;
constexpr size_t kFrame = 480;   // 10 ms at 48 kHz
constexpr size_t kPacket = 960;  // 20 ms at 48 kHz

// Mean of each frame of `channels` interleaved samples; an incomplete trailing frame is
// dropped. One channel (or zero) passes unchanged.
std::vector<float> to_mono(std::span<const float> interleaved, size_t channels);

// Copies each sample into `channels` interleaved channels.
std::vector<float> from_mono(std::span<const float> mono, size_t channels);

// Linear-interpolating rate converter that keeps its phase and last sample across blocks,
// so consecutive blocks join without a jump.
class Resampler {
 public:
  Resampler(uint32_t source_rate, uint32_t target_rate);
  std::vector<float> process(std::span<const float> block);
  double ratio() const { return ratio_; }

 private:
  double ratio_;
  double position_ = 1.0;
  float last_ = 0.0f;
};

// Cuts a sample stream into 480-sample frames; the remainder waits for the next push.
class Framer {
 public:
  std::vector<std::vector<float>> push(std::span<const float> samples);
  size_t buffered() const { return buffer_.size(); }

 private:
  std::vector<float> buffer_;
};

// A sample queue shared between an engine thread and one device callback. Every access holds
// the mutex only while copying.
struct SampleQueue {
  std::mutex mutex;
  std::deque<float> samples;

  size_t size();
  void clear();
  std::vector<float> take_all();
};
using SharedQueue = std::shared_ptr<SampleQueue>;

// Appends under the queue's lock, then drops the oldest samples beyond `cap`.
void push_capped(SampleQueue& queue, std::span<const float> samples, size_t cap);

// The playback volume multiplier shared with a speaker callback.
class Volume {
 public:
  explicit Volume(float value) : value_(value) {}
  float get();
  void set(float value);

 private:
  std::mutex mutex_;
  float value_;
};

// Fills `frames` output frames of `channels` channels from the queue: the oldest sample times
// the volume, clamped to [-1, 1], copied into every channel; an empty queue gives zeros.
void fill_output(SampleQueue& queue, float volume, std::span<float> out, size_t channels);

// A float sample as signed 16-bit: times 32767, clamped, truncated toward zero.
int16_t to_i16(float sample);

// Device sample words to float.
inline float from_i16(int16_t v) {
  return static_cast<float>(v) / 32768.0f;
}
inline float from_u16(uint16_t v) {
  return (static_cast<float>(v) - 32768.0f) / 32768.0f;
}

// Level in dBFS of a block: 20·log10 of its RMS; -96 for silence, non-finite values or below.
float level_dbfs(std::span<const float> samples);

// 0.6 s at 48 kHz: 660 Hz for 0.28 s, then 880 Hz for 0.32 s, each with a 10 ms attack and an
// exponential decay.
std::vector<float> test_sound();
constexpr size_t kTestSoundSamples = 28800;

}  // namespace tl::media
