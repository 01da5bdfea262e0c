// The sound engine against a real PulseAudio daemon with null devices (run through
// with_pulseaudio.sh): device listing, a loopback microphone test and a 3 s recording.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "tl/crypto/base64.hpp"
#include "tl/media/audio_devices.hpp"
#include "tl/media/engine.hpp"

namespace tl::media {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Power of `freq` in `x` relative to the total power (1.0 for a pure tone).
double block_share(std::span<const float> x, double freq, double rate) {
  // w is the phase step per sample. The loop correlates x with a cosine and a sine at freq: one
  // DFT bin at any frequency, not only at bin centres.
  const double w = 2 * M_PI * freq / rate;
  double re = 0, im = 0, total = 0;
  for (size_t n = 0; n < x.size(); ++n) {
    re += x[n] * std::cos(w * n);
    im += x[n] * std::sin(w * n);
    total += double(x[n]) * x[n];
  }
  // An all-zero block would divide by zero, so it counts as having no tone.
  if (total == 0) return 0;
  // For a sine of amplitude A over N samples, re²+im² ≈ (N·A/2)² and total ≈ N·A²/2, so 2·N²A²/4 ÷
  // (N·N·A²/2) = 1. Noise and other frequencies push the value below 1.
  return 2 * (re * re + im * im) / (static_cast<double>(x.size()) * total);
}

// The median share of the tone over the 20 ms blocks that carry sound: gaps where the
// speakers ran dry shift the tone's phase, which a single long transform would count against
// it.
double tone_share(const std::vector<float>& x, double freq, double rate) {
  // 20 ms blocks: 960 samples at 48 kHz.
  const size_t block = static_cast<size_t>(rate / 50);
  std::vector<double> shares;
  for (size_t at = 0; at + block <= x.size(); at += block) {
    const std::span<const float> b(x.data() + at, block);
    double energy = 0;
    for (float v : b) energy += double(v) * v;
    // A mean square above 1e-4 (RMS 0.01, -40 dBFS) marks a block as carrying sound.
    if (energy / block > 1e-4) shares.push_back(block_share(b, freq, rate));
  }
  // Fewer than half the blocks carrying sound counts as no tone. For example, 75 blocks need at
  // least 37 loud ones.
  if (shares.size() < x.size() / block / 2) return 0;  // mostly silent
  std::sort(shares.begin(), shares.end());
  // With an even count this picks the upper of the two middle values.
  return shares[shares.size() / 2];
}

// Plays a steady tone into fake_line for as long as it lives.
class LineTone {
 public:
  explicit LineTone(double freq) {
    auto audio = platform_audio();
    auto queue = std::make_shared<SampleQueue>();
    auto opened = audio->open_output("fake_line", queue, std::make_shared<Volume>(1.0f));
    EXPECT_TRUE(opened) << opened.error();
    if (!opened) return;
    rate_ = opened.value().rate;
    stream_ = std::move(opened.value().stream);
    // Ten seconds of tone at amplitude 0.3, pushed in one go and capped at its own length, so none
    // of it is cut.
    std::vector<float> tone(rate_ * 10);
    for (size_t n = 0; n < tone.size(); ++n) {
      tone[n] = static_cast<float>(0.3 * std::sin(2 * M_PI * freq * n / rate_));
    }
    push_capped(*queue, tone, tone.size());
    // Kept so the shared queue lives at least as long as this object and its stream.
    queue_ = queue;
  }

 private:
  std::unique_ptr<Stream> stream_;
  SharedQueue queue_;
  uint32_t rate_ = 0;
};

// Records what reaches a device's monitor for `duration`.
std::vector<float> listen(const std::string& monitor, std::chrono::milliseconds duration,
                          uint32_t& rate) {
  auto queue = std::make_shared<SampleQueue>();
  auto opened = platform_audio()->open_input(monitor, queue);
  EXPECT_TRUE(opened) << opened.error();
  if (!opened) return {};
  // rate is written only when the input opened. On failure the caller's value stays, 0 in every
  // caller here.
  rate = opened.value().rate;
  std::vector<float> out;
  const auto end = std::chrono::steady_clock::now() + duration;
  // Drains the queue every 50 ms until the deadline. The last sleep may overshoot, so slightly
  // more than `duration` can be returned.
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    auto got = queue->take_all();
    out.insert(out.end(), got.begin(), got.end());
  }
  return out;
}

// The granule position of the last Ogg page.
uint64_t last_granule(const crypto::Bytes& file) {
  uint64_t granule = 0;
  size_t at = 0;
  // An Ogg page header is 27 bytes starting with "OggS". The walk stops at the first position
  // without that mark or with too few bytes left, and returns the last granule read (0 for an
  // empty file).
  while (at + 27 <= file.size() && std::equal(file.begin() + at, file.begin() + at + 4, "OggS")) {
    granule = 0;
    // The granule is 8 bytes little-endian at offset 6. Reading from byte 13 down to 6 puts byte
    // 13 in the top bits.
    for (int i = 7; i >= 0; --i) granule = (granule << 8) | file[at + 6 + i];
    const size_t segments = file[at + 26];
    size_t body = 0;
    // The byte at offset 26 counts the lacing bytes that follow, and their sum is the page body.
    // The bound stops a truncated table from reading past the end.
    for (size_t i = 0; i < segments && at + 27 + i < file.size(); ++i) body += file[at + 27 + i];
    at += 27 + segments + body;
  }
  return granule;
}

json status() {
  return engine::call("audioStatus", json::object()).value;
}

// Null sinks have monitor sources, yet exactly one input is expected, so monitors must be left out
// of the list.
TEST(Pulse, ListsTheNullDevicesWithoutMonitors) {
  const auto r = engine::call("audioDevices", json::object());
  ASSERT_FALSE(r.error);
  const auto& inputs = r.value["inputs"];
  const auto& outputs = r.value["outputs"];
  ASSERT_EQ(inputs.size(), 1u) << r.value.dump();
  EXPECT_EQ(inputs[0], (json{{"id", "fake_mic"}, {"name", "Fake_Mic"}, {"default", true}}));
  ASSERT_EQ(outputs.size(), 2u) << r.value.dump();
  for (const auto& o : outputs) {
    // Of the two outputs, only fake_speaker is marked as default.
    EXPECT_EQ(o["default"], o["id"] == "fake_speaker") << o.dump();
    EXPECT_EQ(o["name"], o["id"] == "fake_speaker" ? "Fake_Speaker" : "Fake_Line");
  }
}

TEST(Pulse, PickingAndOpeningDevices) {
  auto audio = platform_audio();
  // An empty or unknown input id falls back to the default fake_mic, but an explicit monitor id is
  // accepted as given.
  EXPECT_EQ(pick(*audio, Direction::Input, "").value(), "fake_mic");
  EXPECT_EQ(pick(*audio, Direction::Input, "fake_line.monitor").value(), "fake_line.monitor");
  EXPECT_EQ(pick(*audio, Direction::Input, "usb-headset-unplugged").value(), "fake_mic");
  EXPECT_EQ(pick(*audio, Direction::Output, "fake_line").value(), "fake_line");
  auto queue = std::make_shared<SampleQueue>();
  auto in = audio->open_input("fake_mic", queue);
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in.value().rate, 48000u);
  std::this_thread::sleep_for(300ms);
  // 300 ms at 48 kHz is 14400 samples. Requiring only 4800 (100 ms) leaves room for stream
  // start-up.
  EXPECT_GT(queue->size(), 4800u) << "the microphone callback delivers samples";
  auto out = audio->open_output("fake_speaker", std::make_shared<SampleQueue>(),
                                std::make_shared<Volume>(1.0f));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out.value().rate, 48000u);
}

TEST(Pulse, TestSoundPlaysBothTonesOnTheChosenSpeakers) {
  std::thread play([] {
    // The delay lets listen() open the monitor before any sound starts, so the first tone is not
    // missed.
    std::this_thread::sleep_for(500ms);
    const auto r = engine::call("audioTestSound", {{"settings", {{"outputDevice", "fake_line"}}}});
    EXPECT_FALSE(r.error);
  });
  uint32_t rate = 0;
  const auto heard = listen("fake_line.monitor", 3000ms, rate);
  play.join();
  // At least one second of samples is needed for both halves of the sound to be present.
  ASSERT_GT(heard.size(), rate);
  // The loudest 20 ms block of each half of the sound: 660 Hz first, then 880 Hz.
  const size_t block = rate / 50;
  double best660 = 0, best880 = 0;
  size_t at660 = 0, at880 = 0;
  for (size_t at = 0; at + block <= heard.size(); at += block) {
    const std::span<const float> b(heard.data() + at, block);
    const double s660 = block_share(b, 660, rate), s880 = block_share(b, 880, rate);
    double energy = 0;
    for (float v : b) energy += double(v) * v;
    // Quiet blocks are skipped; on silence block_share would be meaningless.
    if (energy / block < 1e-4) continue;
    if (s660 > best660) best660 = s660, at660 = at;
    if (s880 > best880) best880 = s880, at880 = at;
  }
  EXPECT_GT(best660, 0.8);
  EXPECT_GT(best880, 0.8);
  EXPECT_LT(at660, at880);
  // The second call needs no monitoring; only the missing error is checked.
  EXPECT_EQ(engine::call("audioTestSound", {{"settings", {{"outputDevice", "nowhere"}}}}).error,
            std::nullopt);  // an unknown id plays on the default speakers
}

// The microphone is fake_line's monitor, so LineTone's tone is the input. Noise suppression, auto
// gain, echo cancellation and the automatic threshold are off, and -40 dB lies well below the
// tone's level.
json line_settings() {
  return {{"inputDevice", "fake_line.monitor"},
          {"outputDevice", "fake_speaker"},
          {"noiseSuppression", "off"},
          {"autoGain", false},
          {"echoCancellation", false},
          {"autoThreshold", false},
          {"thresholdDb", -40}};
}

TEST(Pulse, MicrophoneTestWithLoopbackPlaysWhatItHears) {
  LineTone tone(1000);
  ASSERT_FALSE(
      engine::call("audioTestStart", {{"settings", line_settings()}, {"loopback", true}}).error);
  // One second for the loopback path to fill before listening starts.
  std::this_thread::sleep_for(1000ms);
  uint32_t rate = 0;
  const auto heard = listen("fake_speaker.monitor", 1500ms, rate);
  const auto s = status();
  // Stopped before any assertion, so the failing ASSERT below cannot return with the test still
  // running.
  engine::call("audioTestStop", json::object());
  EXPECT_TRUE(s["running"].get<bool>()) << s.dump();
  EXPECT_TRUE(s["sending"].get<bool>()) << s.dump();
  EXPECT_EQ(s["error"], "");
  // A 0.3-amplitude sine has RMS 0.3/√2 ≈ 0.212, and 20·log10(0.212) ≈ -13.5 dBFS.
  EXPECT_NEAR(s["level"].get<float>(), -13.5f, 2.0f) << s.dump();
  ASSERT_GT(heard.size(), rate / 2) << "the speakers' monitor delivered too little";
  double energy = 0;
  for (float v : heard) energy += double(v) * v;
  // The 1e-20 keeps log10 finite if the samples are all zero.
  const double rms_db = 10 * std::log10(energy / heard.size() + 1e-20);
  const double share = tone_share(heard, 1000, rate);

  std::printf("loopback: %.1f dBFS at the speakers, %.0f%% of it the 1 kHz tone\n", rms_db,
              share * 100);
  EXPECT_GT(rms_db, -25.0);
  EXPECT_GT(share, 0.8);
}

TEST(Pulse, RecordingOfThreeSecondsIsAValidOggOpusFile) {
  LineTone tone(440);
  ASSERT_FALSE(engine::call("audioRecordStart", {{"settings", line_settings()}}).error);
  std::this_thread::sleep_for(3000ms);
  const auto r = engine::call("audioRecordStop", json::object());
  ASSERT_FALSE(r.error) << *r.error;
  const auto ms = r.value["ms"].get<uint64_t>();
  // The daemon may deliver a little late on a busy machine; what counts is that the file says
  // exactly what was recorded.
  EXPECT_GE(ms, 2400u);
  // Three seconds plus at most 300 ms of slack above. The lower bound allows the late delivery
  // described above.
  EXPECT_LE(ms, 3300u);
  const auto bytes = crypto::base64_decode(r.value["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  char path[] = "/tmp/tl-media-note-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed; the file is rewritten through ofstream.
  close(fd);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()),
             static_cast<std::streamsize>(bytes->size()));
  // stderr is merged in so that warnings opusinfo prints there are also searched.
  const std::string cmd = std::string("opusinfo ") + path + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  const int rc = pclose(pipe);
  // Removed before the checks so a failing assertion does not leave the file behind.
  std::remove(path);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  // "Playback length: 0m:03.000s"
  const auto at = out.find("Playback length: ");
  ASSERT_NE(at, std::string::npos) << out;
  int minutes = 0;
  double seconds = 0;
  // Both the minutes and the seconds must parse, or the length cannot be trusted.
  ASSERT_EQ(std::sscanf(out.c_str() + at, "Playback length: %dm:%lfs", &minutes, &seconds), 2);
  const double reported = minutes * 60.0 + seconds;
  std::printf("recording: %llu ms reported, opusinfo plays %.3f s\n",
              static_cast<unsigned long long>(ms), reported);
  // The last page's granule position less the pre-skip gives the length exactly; opusinfo
  // takes the pre-skip off once more (6.5 ms).
  EXPECT_EQ((last_granule(*bytes) - 312) * 1000 / 48000, ms);
  // Since opusinfo subtracts the pre-skip again, its length is expected about 6.5 ms short of ms,
  // give or take 1.5 ms.
  EXPECT_NEAR(reported * 1000, static_cast<double>(ms) - 6.5, 1.5);
}

}  // namespace
}  // namespace tl::media
