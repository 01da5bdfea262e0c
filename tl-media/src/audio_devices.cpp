/*
 * Resolves the device ids a run should open and opens a call's microphone and speakers. `pick`
 * keeps the configured id only while the system still lists it for that direction; otherwise it
 * falls back to the system default, and with neither it fails with a readable message.
 * `open_call_devices` picks and opens the input before it even picks the output, and returns the
 * first error it meets.
 */
#include "tl/media/audio_devices.hpp"

#include <algorithm>

namespace tl::media {

Result<std::string> pick(AudioSystem& system, Direction direction, const std::string& wanted) {
  // An empty configured id skips the lookup and goes straight to the default device.
  if (!wanted.empty()) {
    const auto ids = system.ids(direction);
    if (std::find(ids.begin(), ids.end(), wanted) != ids.end()) {
      return Result<std::string>::ok(wanted);
    }
  }
  // A configured device that has been unplugged is silently replaced by the default instead of
  // failing the run.
  if (auto id = system.default_id(direction)) return Result<std::string>::ok(*id);
  return Result<std::string>::err(direction == Direction::Input ? "no microphone found"
                                                                : "no speakers found");
}

Result<CallDevices> open_call_devices(AudioSystem& system, const AudioSettings& settings,
                                      SharedQueue mic, SharedQueue speaker,
                                      std::shared_ptr<Volume> volume) {
  auto in_id = pick(system, Direction::Input, settings.inputDevice);
  if (!in_id) return Result<CallDevices>::err(in_id.error());
  auto input = system.open_input(in_id.value(), std::move(mic));
  if (!input) return Result<CallDevices>::err(input.error());
  auto out_id = pick(system, Direction::Output, settings.outputDevice);
  if (!out_id) return Result<CallDevices>::err(out_id.error());
  auto output = system.open_output(out_id.value(), std::move(speaker), std::move(volume));
  if (!output) return Result<CallDevices>::err(output.error());
  return Result<CallDevices>::ok({std::move(input.value()), std::move(output.value())});
}

}  // namespace tl::media
