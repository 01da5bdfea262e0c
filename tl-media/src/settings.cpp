/*
 * Converts audio settings to and from JSON. Input is accepted either as an object keyed by member
 * name or as an array listing values in kMembers order. Any wrongly shaped value makes the whole
 * input fall back to defaults, and the result is then clamped by sanitized(). settings_to_json
 * writes the object form under the same names, so its output reads back.
 */
#include "tl/media/settings.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tl::media {
namespace {

using nlohmann::json;

// Each name's position is the index that apply() switches on and the slot that an array-form input
// fills, so the order must not change.
constexpr std::array<std::string_view, 13> kMembers = {
    "inputDevice",      "outputDevice", "inputGainDb", "outputVolume", "noiseSuppression",
    "echoCancellation", "autoGain",     "highPass",    "inputMode",    "thresholdDb",
    "autoThreshold",    "pttReleaseMs", "bitrate"};

std::optional<float> read_float(const json& v) {
  if (!v.is_number()) return std::nullopt;
  // Integers and fractions alike are accepted and narrowed to float.
  return static_cast<float>(v.get<double>());
}

// Accepts only whole numbers in 0..UINT32_MAX: -1, 5000000000 and 2.5 are all rejected.
std::optional<uint32_t> read_u32(const json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<int64_t>();
    if (n < 0 || n > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(n);
  }
  return std::nullopt;  // fractional numbers and everything else
}

// Applies member `index` from `v`; false when the value has the wrong shape.
bool apply(AudioSettings& s, size_t index, const json& v) {
  // Each case accepts exactly one JSON type, and strings for the two enums must match a listed
  // name.
  switch (index) {
    case 0:
    case 1:
      if (!v.is_string()) return false;
      (index == 0 ? s.inputDevice : s.outputDevice) = v.get<std::string>();
      return true;
    case 2:
    case 9: {
      const auto f = read_float(v);
      if (!f) return false;
      (index == 2 ? s.inputGainDb : s.thresholdDb) = *f;
      return true;
    }
    case 3:
    case 11:
    case 12: {
      const auto n = read_u32(v);
      if (!n) return false;
      (index == 3 ? s.outputVolume : index == 11 ? s.pttReleaseMs : s.bitrate) = *n;
      return true;
    }
    case 4: {
      if (!v.is_string()) return false;
      const auto& name = v.get_ref<const std::string&>();
      if (name == "off")
        s.noiseSuppression = NoiseSuppression::Off;
      else if (name == "standard")
        s.noiseSuppression = NoiseSuppression::Standard;
      else if (name == "strong")
        s.noiseSuppression = NoiseSuppression::Strong;
      else
        return false;
      return true;
    }
    case 5:
    case 6:
    case 7:
    case 10:
      if (!v.is_boolean()) return false;
      (index == 5   ? s.echoCancellation
       : index == 6 ? s.autoGain
       : index == 7 ? s.highPass
                    : s.autoThreshold) = v.get<bool>();
      return true;
    case 8: {
      if (!v.is_string()) return false;
      const auto& name = v.get_ref<const std::string&>();
      if (name == "voiceActivity")
        s.inputMode = InputMode::VoiceActivity;
      else if (name == "pushToTalk")
        s.inputMode = InputMode::PushToTalk;
      else
        return false;
      return true;
    }
    default:
      return false;
  }
}

// In the object form, missing and unknown keys are ignored, so absent members keep the
// AudioSettings defaults. In the array form the first n members are set by position, e.g. ["mic",
// "spk"] sets only the two devices, and more than 13 entries is rejected.
std::optional<AudioSettings> read(const json& value) {
  AudioSettings s;
  if (value.is_object()) {
    for (size_t i = 0; i < kMembers.size(); ++i) {
      const auto it = value.find(kMembers[i]);
      if (it != value.end() && !apply(s, i, *it)) return std::nullopt;
    }
    return s;
  }
  if (value.is_array()) {
    if (value.size() > kMembers.size()) return std::nullopt;
    for (size_t i = 0; i < value.size(); ++i) {
      if (!apply(s, i, value[i])) return std::nullopt;
    }
    return s;
  }
  return std::nullopt;
}

}  // namespace

// Walks UTF-8 by lead byte and returns the prefix holding at most max_chars characters, so a
// well-formed multi-byte sequence is never split: "héllo" with 2 gives "hé", three bytes. A stray
// or invalid lead byte counts as one character, and continuation bytes are consumed only while
// they have the 10xxxxxx form.
std::string first_chars(const std::string& text, size_t max_chars) {
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size() && chars < max_chars) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t len = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 1;
    size_t j = 1;
    while (j < len && i + j < text.size() &&
           (static_cast<unsigned char>(text[i + j]) & 0xC0) == 0x80) {
      ++j;
    }
    i += j;
    ++chars;
  }
  return text.substr(0, i);
}

// Non-finite gain and threshold fall back to 0 dB and -50 dB; the other numbers are clamped, with
// bitrate kept within 16000..128000.
AudioSettings sanitized(AudioSettings s) {
  s.inputDevice = first_chars(s.inputDevice, kDeviceIdChars);
  s.outputDevice = first_chars(s.outputDevice, kDeviceIdChars);
  s.inputGainDb = std::isfinite(s.inputGainDb) ? std::clamp(s.inputGainDb, -20.0f, 20.0f) : 0.0f;
  s.outputVolume = std::min<uint32_t>(s.outputVolume, 200);
  s.thresholdDb = std::isfinite(s.thresholdDb) ? std::clamp(s.thresholdDb, -80.0f, 0.0f) : -50.0f;
  s.pttReleaseMs = std::min<uint32_t>(s.pttReleaseMs, 2000);
  s.bitrate = std::clamp<uint32_t>(s.bitrate, 16000, 128000);
  return s;
}

AudioSettings settings_from_json(const json& value) {
  // Any parse failure yields the defaults, which are sanitized as well.
  return sanitized(read(value).value_or(AudioSettings{}));
}

json settings_to_json(const AudioSettings& s) {
  // Indexed by the enum's numeric value, so the array must list the names in NoiseSuppression's
  // declared order.
  static constexpr std::array<const char*, 3> kNs = {"off", "standard", "strong"};
  return json{{"inputDevice", s.inputDevice},
              {"outputDevice", s.outputDevice},
              {"inputGainDb", s.inputGainDb},
              {"outputVolume", s.outputVolume},
              {"noiseSuppression", kNs[static_cast<size_t>(s.noiseSuppression)]},
              {"echoCancellation", s.echoCancellation},
              {"autoGain", s.autoGain},
              {"highPass", s.highPass},
              {"inputMode", s.inputMode == InputMode::PushToTalk ? "pushToTalk" : "voiceActivity"},
              {"thresholdDb", s.thresholdDb},
              {"autoThreshold", s.autoThreshold},
              {"pttReleaseMs", s.pttReleaseMs},
              {"bitrate", s.bitrate}};
}

}  // namespace tl::media
