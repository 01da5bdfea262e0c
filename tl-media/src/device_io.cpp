/*
 * Connects the devices' sample queues to the `kRate` audio of the call loop. `mic` drains the
 * microphone queue and resamples it to `kRate`. `play` resamples to the speaker rate, applies
 * `gain_`, clamps, and pushes with a cap of `speaker_rate_` samples. `speaker_room` tells the loop
 * how many `kRate` samples still fit under `kSpeakerTarget`. `reset` must follow a reopening of
 * the devices, since the rates may have changed.
 */
#include "tl/media/device_io.hpp"

#include <algorithm>

namespace tl::media {

DeviceIo::DeviceIo(SharedQueue mic, SharedQueue speaker, uint32_t mic_rate, uint32_t speaker_rate)
    : mic_(std::move(mic)),
      speaker_(std::move(speaker)),
      from_mic_(mic_rate, kRate),
      to_speaker_(kRate, speaker_rate),
      speaker_rate_(speaker_rate == 0 ? kRate : speaker_rate),
      speaker_cap_(speaker_rate_) {}

void DeviceIo::reset(uint32_t mic_rate, uint32_t speaker_rate) {
  // Samples queued for the old devices are dropped so they are not resampled at the new rates.
  mic_->clear();
  speaker_->clear();
  from_mic_ = Resampler(mic_rate, kRate);
  to_speaker_ = Resampler(kRate, speaker_rate);
  speaker_rate_ = speaker_rate == 0 ? kRate : speaker_rate;
  speaker_cap_ = speaker_rate_;
}

std::vector<float> DeviceIo::mic() {
  const auto raw = mic_->take_all();
  // `healthy_` records that some microphone samples arrived. The call run reads it through
  // `take_healthy` to notice a stalled device.
  if (!raw.empty()) healthy_ = true;
  return from_mic_.process(raw);
}

void DeviceIo::play(std::span<const float> samples) {
  auto out = to_speaker_.process(samples);
  for (float& s : out) s = std::clamp(s * gain_, -1.0f, 1.0f);
  push_capped(*speaker_, out, speaker_cap_);
}

size_t DeviceIo::speaker_room() {
  // The queue length is converted from device samples to `kRate` samples: a device at half `kRate`
  // with 100 samples queued counts as 200.
  const uint64_t q = static_cast<uint64_t>(speaker_->size()) * kRate / speaker_rate_;
  return q <= kSpeakerTarget ? kSpeakerTarget - q : 0;
}

}  // namespace tl::media
