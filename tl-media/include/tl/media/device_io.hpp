#pragma once
// The call's device side over the two sample queues shared with the device callbacks.

#include <atomic>

#include "tl/media/call_loop.hpp"
#include "tl/media/framing.hpp"

namespace tl::media {

class DeviceIo final : public CallIo {
 public:
  static constexpr size_t kSpeakerTarget = 3840;  // 80 ms at 48 kHz

  DeviceIo(SharedQueue mic, SharedQueue speaker, uint32_t mic_rate, uint32_t speaker_rate);

  std::vector<float> mic() override;
  void play(std::span<const float> samples) override;
  size_t speaker_room() override;

  // After the devices were reopened: empty queues, converters for the new rates.
  void reset(uint32_t mic_rate, uint32_t speaker_rate);
  // Whether samples arrived since the last call; clears the flag.
  bool take_healthy() { return healthy_.exchange(false); }
  void set_gain(float gain) { gain_ = gain; }

 private:
  SharedQueue mic_;
  SharedQueue speaker_;
  Resampler from_mic_;
  Resampler to_speaker_;
  uint32_t speaker_rate_;
  size_t speaker_cap_;
  float gain_ = 1.0f;
  std::atomic<bool> healthy_ = false;
};

}  // namespace tl::media
