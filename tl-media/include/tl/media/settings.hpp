#pragma once
// The user's sound configuration as the web UI passes it, read leniently and clamped.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tl::media {

enum class NoiseSuppression { Off, Standard, Strong };
enum class InputMode { VoiceActivity, PushToTalk };

struct AudioSettings {
  std::string inputDevice;
  std::string outputDevice;
  float inputGainDb = 0.0f;
  uint32_t outputVolume = 100;
  NoiseSuppression noiseSuppression = NoiseSuppression::Standard;
  bool echoCancellation = true;
  bool autoGain = true;
  bool highPass = true;
  InputMode inputMode = InputMode::VoiceActivity;
  float thresholdDb = -50.0f;
  bool autoThreshold = true;
  uint32_t pttReleaseMs = 200;
  uint32_t bitrate = 32000;

  bool operator==(const AudioSettings&) const = default;
};

constexpr size_t kDeviceIdChars = 200;

// Clamps every member into its range; non-finite gain and threshold take their defaults.
AudioSettings sanitized(AudioSettings settings);

// Reads an object (or an array giving the members in declaration order). Missing members take
// their defaults and unknown ones are ignored; a value of the wrong shape anywhere makes every
// member its default. The result is sanitised. Never fails.
AudioSettings settings_from_json(const nlohmann::json& value);

nlohmann::json settings_to_json(const AudioSettings& settings);

// The first `max_chars` UTF-8 characters of `text` (bytes of a broken sequence count as one).
std::string first_chars(const std::string& text, size_t max_chars);

}  // namespace tl::media
