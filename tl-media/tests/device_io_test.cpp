/*
 * Tests DeviceIo, which sits between the call's 48 kHz audio and device queues running at their
 * own rates. It resamples in both directions, applies speaker gain with clamping, and caps the
 * speaker queue at one second. It reports speaker room in 48 kHz samples so that 80 ms stays
 * queued, and reports microphone health once per delivery.
 */
#include "tl/media/device_io.hpp"

#include <gtest/gtest.h>

namespace tl::media {
namespace {

TEST(DeviceIo, SpeakerRoomKeepsEightyMillisecondsAtTheDeviceRate) {
  struct Case {
    uint32_t rate;
    size_t queued;  // at the device rate
    size_t room;    // at 48 kHz
  };
  // Room is 3840 minus the queue converted to 48 kHz, floored at zero. So 441 samples at 44.1 kHz
  // leave 3360, 1920 at 24 kHz leave 0, and 960 at 96 kHz leave 3360.
  const Case cases[] = {
      {48000, 0, 3840}, {48000, 960, 2880}, {48000, 3840, 0},
      {48000, 9000, 0}, {44100, 441, 3360},  // 441 device samples are 480 at 48 kHz
      {24000, 1920, 0}, {96000, 960, 3360},
  };
  for (const auto& c : cases) {
    auto speaker = std::make_shared<SampleQueue>();
    push_capped(*speaker, std::vector<float>(c.queued, 0.1f), 1 << 20);
    // The tests pass the microphone queue, speaker queue, microphone rate and speaker rate, in
    // that order.
    DeviceIo io(std::make_shared<SampleQueue>(), speaker, 48000, c.rate);
    EXPECT_EQ(io.speaker_room(), c.room) << c.rate << " " << c.queued;
  }
}

TEST(DeviceIo, PlayConvertsToTheDeviceRateAndCapsAtOneSecond) {
  auto speaker = std::make_shared<SampleQueue>();
  DeviceIo io(std::make_shared<SampleQueue>(), speaker, 48000, 24000);
  io.set_gain(4.0f);
  io.play(std::vector<float>(960, 0.5f));
  auto played = speaker->take_all();
  EXPECT_EQ(played.size(), 480u);
  EXPECT_FLOAT_EQ(played.back(), 1.0f);  // 0.5 × 4, clamped
  io.set_gain(1.0f);
  for (int i = 0; i < 60; ++i) io.play(std::vector<float>(960, 0.25f));
  // Sixty blocks push 28800 samples at 24 kHz, which is cut to one second.
  EXPECT_EQ(speaker->size(), 24000u);  // one second at 24 kHz
}

TEST(DeviceIo, MicConvertsAndReportsHealth) {
  auto mic = std::make_shared<SampleQueue>();
  DeviceIo io(mic, std::make_shared<SampleQueue>(), 44100, 48000);
  EXPECT_TRUE(io.mic().empty());
  EXPECT_FALSE(io.take_healthy());
  push_capped(*mic, std::vector<float>(441, 0.2f), 44100);
  // 441 samples at 44.1 kHz come out as 479 at 48 kHz.
  EXPECT_EQ(io.mic().size(), 479u);
  EXPECT_TRUE(io.take_healthy());
  // The health flag is cleared once it has been taken.
  EXPECT_FALSE(io.take_healthy());
  push_capped(*mic, std::vector<float>(100, 0.2f), 44100);
  // Reset drops the 100 queued samples, so the next read is empty.
  io.reset(48000, 48000);  // reopened devices: queues emptied, new rates
  EXPECT_TRUE(io.mic().empty());
  push_capped(*mic, std::vector<float>(480, 0.2f), 48000);
  EXPECT_EQ(io.mic().size(), 480u);
}

}  // namespace
}  // namespace tl::media
