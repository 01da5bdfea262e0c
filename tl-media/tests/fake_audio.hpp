/*
 * Serves as the sound system in engine tests. The engine asks it for devices and ids and opens
 * input and output streams on shared sample queues. Each open stream is a Device that owns a
 * thread calling a tick every 10 ms. An input tick makes rate/100 samples from `signal` and pushes
 * them to the engine's queue. An output tick drains the speaker queue at the current volume into
 * `played`. The test thread collects `played` through take_played, under played_mutex. Options
 * fixed at construction set the rates, the failures and whether defaults exist.
 */
#pragma once
// A sound system for tests: devices are threads that capture a generated signal or play into a
// recording buffer in real time, 10 ms at a time.

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include "tl/media/audio_devices.hpp"

namespace tl::media::testing {

struct FakeAudioOptions {
  // The default rates differ: 10 ms is 441 samples at 44100 Hz and 480 at 48000 Hz.
  uint32_t mic_rate = 44100;
  uint32_t speaker_rate = 48000;
  std::string input_error;   // open_input fails with this when set
  std::string output_error;  // open_output fails with this when set
  // When set, no default ids exist and devices() marks no device as default.
  bool no_defaults = false;
};

// Options with one change: options([](auto& o) { o.no_defaults = true; }).
template <class F>
FakeAudioOptions options(F change) {
  FakeAudioOptions o;
  change(o);
  return o;
}

class FakeAudio final : public AudioSystem {
 public:
  using Options = FakeAudioOptions;
  FakeAudio() = default;
  explicit FakeAudio(Options o) : options(std::move(o)) {}

  // The microphone's signal: sample n (at the microphone's rate) → value.
  std::function<float(uint64_t)> signal = [](uint64_t) { return 0.0f; };

  DeviceList devices() override {
    return {{{"mic-a", "Microphone A", !options.no_defaults}, {"mic-b", "Microphone B", false}},
            {{"spk-a", "Speakers A", !options.no_defaults}, {"spk-b", "unnamed device", false}}};
  }
  std::vector<std::string> ids(Direction d) override {
    // The input ids include "spk-a.monitor", which devices() does not list.
    if (d == Direction::Input) return {"mic-a", "mic-b", "spk-a.monitor"};
    return {"spk-a", "spk-b"};
  }
  std::optional<std::string> default_id(Direction d) override {
    if (options.no_defaults) return std::nullopt;
    return d == Direction::Input ? "mic-a" : "spk-a";
  }

  Result<OpenStream> open_input(const std::string& id, SharedQueue mic) override {
    if (!options.input_error.empty()) return Result<OpenStream>::err(options.input_error);
    // Only successful opens are recorded. These vectors are not locked.
    opened_inputs.push_back(id);
    const uint32_t rate = options.mic_rate;
    // Copies the signal at open time, so replacing `signal` later does not affect a stream already
    // open.
    auto fn = signal;
    return Result<OpenStream>::ok(
        {std::make_unique<Device>([mic, rate, fn, n = uint64_t{0}]() mutable {
           std::vector<float> block(rate / 100);
           for (float& s : block) s = fn(n++);
           // The cap of `rate` keeps at most one second in the engine's queue, dropping the oldest
           // samples.
           push_capped(*mic, block, rate);
         }),
         rate});
  }

  Result<OpenStream> open_output(const std::string& id, SharedQueue speaker,
                                 std::shared_ptr<Volume> volume) override {
    if (!options.output_error.empty()) return Result<OpenStream>::err(options.output_error);
    opened_outputs.push_back(id);
    const uint32_t rate = options.speaker_rate;
    // The thread writes into this object's `played`, so the FakeAudio must outlive every stream it
    // opened.
    return Result<OpenStream>::ok({std::make_unique<Device>([this, speaker, volume, rate] {
                                     std::vector<float> block(rate / 100);
                                     // Reads the volume on every tick, so a change takes effect
                                     // within 10 ms, and writes one channel.
                                     fill_output(*speaker, volume->get(), block, 1);
                                     std::lock_guard lock(played_mutex);
                                     played.insert(played.end(), block.begin(), block.end());
                                   }),
                                   rate});
  }

  std::vector<float> take_played() {
    std::lock_guard lock(played_mutex);
    // Swaps in an empty buffer, so each call returns only what was played since the previous call.
    return std::exchange(played, {});
  }

  Options options;
  std::vector<std::string> opened_inputs;
  std::vector<std::string> opened_outputs;
  std::mutex played_mutex;
  std::vector<float> played;

 private:
  // Runs `tick` every 10 ms until dropped.
  class Device final : public Stream {
   public:
    // Sleeping until an accumulated deadline keeps ticks on a 10 ms grid, however long a tick
    // takes. stop_ is declared before thread_, so it is initialised before the thread reads it.
    explicit Device(std::function<void()> tick)
        : thread_([this, tick = std::move(tick)] {
            auto next = std::chrono::steady_clock::now();
            while (!stop_) {
              tick();
              next += std::chrono::milliseconds(10);
              std::this_thread::sleep_until(next);
            }
          }) {}
    // Joining waits for the current tick to finish, so no tick runs after the stream is dropped.
    ~Device() override {
      stop_ = true;
      thread_.join();
    }

   private:
    std::atomic<bool> stop_ = false;
    std::thread thread_;
  };
};

}  // namespace tl::media::testing
