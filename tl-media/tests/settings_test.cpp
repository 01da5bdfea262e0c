/*
 * Tests the conversion of audio settings from JSON: settings_from_json, settings_to_json,
 * sanitized and first_chars. Missing or unknown members keep their defaults and numbers are
 * clamped into range. Any member of the wrong type, an unknown enum string or a fractional count
 * makes the whole result the defaults. An array gives members by position, and device ids are cut
 * to 200 characters counted as UTF-8 code points. Settings also survive a round trip through JSON.
 */
#include "tl/media/settings.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tl::media {
namespace {

using nlohmann::json;

TEST(Settings, MissingAndUnknownMembersKeepDefaults) {
  EXPECT_EQ(settings_from_json(json::object()), AudioSettings{});
  EXPECT_EQ(settings_from_json(json{{"colour", "blue"}}), AudioSettings{});
  const auto s = settings_from_json(json{{"noiseSuppression", "strong"}, {"autoGain", false}});
  EXPECT_EQ(s.noiseSuppression, NoiseSuppression::Strong);
  EXPECT_FALSE(s.autoGain);
  // Members not named in the JSON, such as bitrate, keep their default of 32000.
  EXPECT_EQ(s.bitrate, 32000u);
}

TEST(Settings, ClampsOutOfRangeNumbers) {
  struct Case {
    const char* member;
    json value;
    json expected;
  };
  // Ranges implied by the rows: outputVolume 0..200, bitrate 16000..128000, thresholdDb -80..0,
  // inputGainDb -20..20 and pttReleaseMs 0..2000. 64000 and 6.5 are in range and pass unchanged.
  const Case cases[] = {
      {"outputVolume", 250, 200},  {"outputVolume", 0, 0},       {"bitrate", 8000, 16000},
      {"bitrate", 500000, 128000}, {"bitrate", 64000, 64000},    {"thresholdDb", -100, -80.0},
      {"thresholdDb", 3.5, 0.0},   {"inputGainDb", 30, 20.0},    {"inputGainDb", -30.5, -20.0},
      {"inputGainDb", 6.5, 6.5},   {"pttReleaseMs", 5000, 2000}, {"pttReleaseMs", 0, 0},
  };
  for (const auto& c : cases) {
    // The settings are converted back to JSON so that each member can be looked up by its name
    // string.
    const auto out = settings_to_json(settings_from_json(json{{c.member, c.value}}));
    EXPECT_EQ(out[c.member], c.expected) << c.member << " " << c.value;
  }
}

TEST(Settings, NonFiniteValuesTakeDefaults) {
  AudioSettings s;
  s.inputGainDb = NAN;
  s.thresholdDb = INFINITY;
  const auto out = sanitized(s);
  // Non-finite floats take the member's default: 0 dB gain and a -50 dB threshold.
  EXPECT_EQ(out.inputGainDb, 0.0f);
  EXPECT_EQ(out.thresholdDb, -50.0f);
}

TEST(Settings, AnyBadMemberResetsEveryMember) {
  const json bad_values[] = {
      json{{"noiseSuppression", "loud"}}, json{{"inputMode", "toggle"}},
      json{{"outputVolume", -1}},         json{{"outputVolume", 50.5}},
      json{{"bitrate", 5000000000ull}},   json{{"autoGain", 1}},
      json{{"inputDevice", 7}},           json{{"thresholdDb", "loud"}},
      json{{"highPass", nullptr}},        json{{"pttReleaseMs", "200"}},
  };
  for (json value : bad_values) {
    // Each bad case also gets a valid outputVolume and inputDevice. A default result therefore
    // shows that the valid members were discarded too, not merely ignored.
    value["outputVolume"] = value.contains("outputVolume") ? value["outputVolume"] : json(150);
    value["inputDevice"] = value.contains("inputDevice") ? value["inputDevice"] : json("mic-7");
    EXPECT_EQ(settings_from_json(value), AudioSettings{}) << value.dump();
  }
  // A root that is neither an object nor an array gives defaults.
  for (const json& value : {json(nullptr), json(42), json("standard"), json(true)}) {
    EXPECT_EQ(settings_from_json(value), AudioSettings{}) << value.dump();
  }
}

TEST(Settings, ArrayGivesMembersInOrder) {
  // Positions map to inputDevice, outputDevice, inputGainDb, outputVolume, noiseSuppression and
  // echoCancellation. autoGain has no position here and keeps its default of true.
  const auto s = settings_from_json(json::array({"in", "out", 3, 80, "off", false}));
  EXPECT_EQ(s.inputDevice, "in");
  EXPECT_EQ(s.outputDevice, "out");
  EXPECT_EQ(s.inputGainDb, 3.0f);
  EXPECT_EQ(s.outputVolume, 80u);
  EXPECT_EQ(s.noiseSuppression, NoiseSuppression::Off);
  EXPECT_FALSE(s.echoCancellation);
  EXPECT_TRUE(s.autoGain);
  // A wrong type at any position resets everything, as with objects.
  EXPECT_EQ(settings_from_json(json::array({"in", 5})), AudioSettings{});
}

TEST(Settings, DeviceIdsKeepTheirFirst200Characters) {
  const std::string ascii(300, 'a');
  EXPECT_EQ(settings_from_json(json{{"inputDevice", ascii}}).inputDevice, std::string(200, 'a'));
  // Characters, not bytes: 300 two-byte characters keep 200 of them (400 bytes).
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xc3\xa9";
  const auto out = settings_from_json(json{{"outputDevice", wide}}).outputDevice;
  EXPECT_EQ(out.size(), 400u);
  EXPECT_EQ(out, wide.substr(0, 400));
  // A count of 3 keeps "ab" plus the whole multi-byte sequence after them: 5 bytes, never half a
  // character.
  EXPECT_EQ(first_chars("ab\xe2\x82\xac"
                        "cd",
                        3),
            "ab\xe2\x82\xac");
}

TEST(Settings, RoundTripsThroughJson) {
  AudioSettings s;
  s.inputDevice = "alsa_input.usb";
  s.noiseSuppression = NoiseSuppression::Strong;
  s.inputMode = InputMode::PushToTalk;
  s.thresholdDb = -42.5f;
  s.bitrate = 48000;
  // Checks that non-default enums, a fractional threshold and a changed bitrate all survive the
  // round trip.
  EXPECT_EQ(settings_from_json(settings_to_json(s)), s);
}

}  // namespace
}  // namespace tl::media
