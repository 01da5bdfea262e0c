#pragma once
// The media engine's method entry for sound: microphone tests, the test sound, voice-note
// recordings and calls. At most one run (test, recording or call) exists at a time; each run
// has its own thread that owns the devices and takes commands over a channel, while callers
// only send commands and read the shared status.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tl/crypto/bytes.hpp"
#include "tl/media/audio_devices.hpp"
#include "tl/media/call_loop.hpp"
#include "tl/media/result.hpp"
#include "tl/media/settings.hpp"

namespace tl::media::engine {

// A method's answer: a JSON value, or an error message shown to the user as it is.
struct Reply {
  nlohmann::json value;
  std::optional<std::string> error;

  static Reply ok(nlohmann::json v = nullptr) { return {std::move(v), std::nullopt}; }
  static Reply err(std::string message) { return {nullptr, std::move(message)}; }
};

// True for the method names `call` serves.
bool is_sound_call(std::string_view method);

// Handles one method synchronously. Safe from several threads at once.
Reply call(std::string_view method, const nlohmann::json& args);

struct Status {
  std::string error;
  std::string call;
  uint64_t callSeconds = 0;
  uint64_t recordedMs = 0;
  float remote = 0;
  float level = 0;
  float threshold = 0;
  bool running = false;
  bool recording = false;
  bool peerHere = false;
  bool muted = false;
  bool speaker = false;
  bool sending = false;
};
nlohmann::json status_json(const Status& status);

struct CallArgs {
  std::string host;
  std::string token;
  std::string room;
  std::string peer;
  crypto::SecretBytes key;
  uint8_t side = 0;
  AudioSettings settings;
};

// Checks callStart's (and videoStart's) arguments: "bad call key", "bad call side" or
// "bad call details".
Result<std::shared_ptr<CallArgs>> read_call_args(const nlohmann::json& args);

// The media relay connection of a call, made by the network layer: the link and whether the
// other person was already in the room. Returns the link's error message on failure.
struct ConnectedLink {
  std::unique_ptr<PacketLink> link;
  bool present = false;
};
using LinkConnector = std::function<Result<ConnectedLink>(const CallArgs&)>;

// Wiring done once by the host (and by tests): the sound system (PulseAudio by default) and
// the relay connector (calls answer "not built yet" without one).
void set_audio_system(std::shared_ptr<AudioSystem> system);
void set_link_connector(LinkConnector connector);

}  // namespace tl::media::engine
