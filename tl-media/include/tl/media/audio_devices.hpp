#pragma once
// The boundary to the sound hardware: listing devices, picking the one the settings name and
// opening callback-driven streams in the device's own rate and channel count. Each platform
// implements AudioSystem; the callbacks only convert samples and move them through the shared
// queues (microphone: folded to mono, at the device's rate; speakers: mono at the device's
// rate, copied into every channel).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tl/media/framing.hpp"
#include "tl/media/result.hpp"
#include "tl/media/settings.hpp"

namespace tl::media {

enum class Direction { Input, Output };

struct DeviceEntry {
  std::string id;    // stable platform identifier (the name where there is none)
  std::string name;  // friendly name, "unnamed device" when unreadable
  bool is_default = false;
};

struct DeviceList {
  std::vector<DeviceEntry> inputs;
  std::vector<DeviceEntry> outputs;
};

// A running stream: dropping it stops the stream and releases the device.
class Stream {
 public:
  virtual ~Stream() = default;
};

struct OpenStream {
  std::unique_ptr<Stream> stream;
  uint32_t rate = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // What the user may choose from (microphones without the monitors of outputs). Empty lists
  // when the system cannot be asked. Safe from any thread.
  virtual DeviceList devices() = 0;
  // The ids of every device usable in `direction`, chosen or not.
  virtual std::vector<std::string> ids(Direction direction) = 0;
  virtual std::optional<std::string> default_id(Direction direction) = 0;
  // Starts capturing from the device: each block, folded to mono, goes into `mic` with a cap of
  // one second at the device's rate. Errors are the system's messages.
  virtual Result<OpenStream> open_input(const std::string& id, SharedQueue mic) = 0;
  // Starts playback: each device frame takes the oldest sample of `speaker` times the volume.
  virtual Result<OpenStream> open_output(const std::string& id, SharedQueue speaker,
                                         std::shared_ptr<Volume> volume) = 0;
};

// The wanted device when it exists, else the system default; "no microphone found" or
// "no speakers found" when there is neither.
Result<std::string> pick(AudioSystem& system, Direction direction, const std::string& wanted);

struct CallDevices {
  OpenStream input;
  OpenStream output;
};
// Picks and opens the microphone and then the speakers named in the settings; on a failure
// nothing stays open and the failing step's message is returned.
Result<CallDevices> open_call_devices(AudioSystem& system, const AudioSettings& settings,
                                      SharedQueue mic, SharedQueue speaker,
                                      std::shared_ptr<Volume> volume);

// The platform's sound system (PulseAudio on Linux).
std::shared_ptr<AudioSystem> platform_audio();

}  // namespace tl::media
