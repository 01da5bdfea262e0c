/*
 * Tests the sound engine through its JSON method dispatcher `call`. Each test installs a FakeAudio
 * as the process-wide sound system, then starts a microphone test, a recording, a test sound or a
 * call by method name. It then polls "audioStatus" until the expected state appears. Engine state
 * lives for the whole process, so the first test sees an untouched status. The EngineRun fixture
 * stops every kind of run and waits for "running" to clear before the next test starts. Calls
 * reach the network through the connector given to set_link_connector; here that is an in-memory
 * RoomLink that counts sends and can report the other person leaving.
 */
#include "tl/media/engine.hpp"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "fake_audio.hpp"
#include "tl/crypto/base64.hpp"

namespace tl::media::engine {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testing::FakeAudio;
using testing::options;

// Kept first: the status before any run has ever started in this process.
TEST(Engine, StatusBeforeAnyRunIsAllZero) {
  // This only holds while nothing earlier in the process has started a run, which is why this test
  // stays first in the file.
  const auto r = call("audioStatus", json::object());
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.value, (json{{"error", ""},
                           {"call", ""},
                           {"callSeconds", 0},
                           {"recordedMs", 0},
                           {"remote", 0.0},
                           {"level", 0.0},
                           {"threshold", 0.0},
                           {"running", false},
                           {"recording", false},
                           {"peerHere", false},
                           {"muted", false},
                           {"speaker", false},
                           {"sending", false}}));
}

// Keeps only the value and ignores any error from the call; the predicates below read fields from
// it directly.
json status() {
  return call("audioStatus", json::object()).value;
}

// Polls the status until `pred` holds (up to 5 s).
template <class P>
bool wait_for(P pred) {
  // Uses steady_clock, so changes to the wall clock cannot stretch or cut the deadline. On timeout
  // it returns false, so EXPECT_TRUE reports a failure instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred(status())) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Suits wait_for directly. get<bool> throws if "running" is ever not a boolean.
bool stopped(const json& s) {
  return !s["running"].get<bool>();
}

// The tone is a 700 Hz sine with a 0.3 peak, stepped at the microphone's own rate. At 44100 Hz one
// period is 63 samples. With tone false the fake keeps its default silent signal. The shared
// pointer lets a test read played samples and opened devices after the engine takes its copy.
std::shared_ptr<FakeAudio> install(FakeAudio::Options o = FakeAudio::Options(), bool tone = true) {
  auto audio = std::make_shared<FakeAudio>(o);
  if (tone) {
    const double rate = o.mic_rate;
    // Captures the rate by value, because `o` ends with this call while the lambda is stored in
    // the fake.
    audio->signal = [rate](uint64_t n) {
      return static_cast<float>(0.3 * std::sin(2 * M_PI * 700 * n / rate));
    };
  }
  // Replaces whatever system was set before. Some tests call install twice to swap failure modes
  // mid-test.
  set_audio_system(audio);
  return audio;
}

// Turns off noise suppression, gain, echo cancellation and the automatic threshold. The measured
// level then follows the raw tone, and the threshold stays at the fixed -40 dB that the tests
// compare against.
json quiet_settings() {
  return {{"noiseSuppression", "off"},
          {"autoGain", false},
          {"echoCancellation", false},
          {"autoThreshold", false},
          {"thresholdDb", -40}};
}

class EngineRun : public ::testing::Test {
 protected:
  // All three stops are needed. The tests below show that a hang-up leaves a microphone test
  // running, and a test stop leaves a recording running. The connector is cleared last so later
  // tests start without a relay link.
  void TearDown() override {
    call("audioTestStop", json::object());
    call("audioRecordCancel", json::object());
    call("callHangup", json::object());
    EXPECT_TRUE(wait_for(stopped));
    set_link_connector(nullptr);
  }
};

// Names match exactly: a different case, an empty name or a trailing space is rejected, and
// dispatching such a name returns "not a sound call".
TEST(Engine, RoutesOnlyItsOwnMethods) {
  for (const char* m :
       {"audioDevices", "audioTestStart", "audioTestStop", "audioSettings", "audioPtt",
        "audioStatus", "audioTestSound", "audioRecordStart", "audioRecordStop", "audioRecordCancel",
        "callStart", "callHangup", "callMute", "callStatus", "callSpeaker"}) {
    EXPECT_TRUE(is_sound_call(m)) << m;
  }
  for (const char* m : {"videoStart", "audiostatus", "", "audioDevices "}) {
    EXPECT_FALSE(is_sound_call(m)) << m;
    EXPECT_EQ(call(m, json::object()).error, "not a sound call");
  }
}

TEST(Engine, ListsDevices) {
  install();
  const auto r = call("audioDevices", json::object());
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.value["inputs"].size(), 2u);
  // mic-a is listed as the default because the fake was built without no_defaults.
  EXPECT_EQ(r.value["inputs"][0],
            (json{{"id", "mic-a"}, {"name", "Microphone A"}, {"default", true}}));
  EXPECT_EQ(r.value["outputs"][1],
            (json{{"id", "spk-b"}, {"name", "unnamed device"}, {"default", false}}));
}

// A known id is kept. An unknown or empty id falls back to the system default. With no defaults, a
// missing id gives a direction-specific message, but an id that exists is still chosen.
TEST(Engine, PickFallsBackToTheDefault) {
  FakeAudio audio;
  EXPECT_EQ(pick(audio, Direction::Input, "mic-b").value(), "mic-b");
  EXPECT_EQ(pick(audio, Direction::Input, "headset-removed").value(), "mic-a");
  EXPECT_EQ(pick(audio, Direction::Output, "").value(), "spk-a");
  FakeAudio none(options([](auto& o) { o.no_defaults = true; }));
  EXPECT_EQ(pick(none, Direction::Input, "gone").error(), "no microphone found");
  EXPECT_EQ(pick(none, Direction::Output, "").error(), "no speakers found");
  EXPECT_EQ(pick(none, Direction::Output, "spk-b").value(), "spk-b");
}

TEST_F(EngineRun, LoopbackTestPlaysWhatTheMicrophoneHears) {
  auto audio = install();
  ASSERT_FALSE(call("audioTestStart", {{"settings", quiet_settings()}, {"loopback", true}}).error);
  ASSERT_TRUE(wait_for([](const json& s) { return s["sending"].get<bool>(); }));
  // Lets about thirty 10 ms blocks pass from the fake microphone to the fake speakers.
  std::this_thread::sleep_for(300ms);
  const auto s = status();
  EXPECT_TRUE(s["running"].get<bool>());
  EXPECT_FALSE(s["recording"].get<bool>());
  // A sine with peak 0.3 has RMS 0.3/√2 ≈ 0.212, and 20·log10(0.212) ≈ -13.5 dBFS.
  EXPECT_NEAR(s["level"].get<float>(), -13.5f, 1.0f);  // 0.3 peak sine
  EXPECT_FLOAT_EQ(s["threshold"].get<float>(), -40.0f);
  const auto played = audio->take_played();
  double energy = 0;
  for (float v : played) energy += double(v) * v;
  // Silence would give 0. The tone's mean square is 0.09/2 = 0.045, and the bound sits well below
  // that because `played` also holds the zeros from before loopback began.
  EXPECT_GT(energy / static_cast<double>(played.size()), 0.01);
  // A hang-up concerns calls only.
  call("callHangup", json::object());
  // Gives the engine time to act on the hang-up before checking that the test run survived it.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(status()["running"].get<bool>());
  call("audioTestStop", json::object());
  EXPECT_TRUE(wait_for(stopped));
  // -96 is the floor that level_dbfs gives for silence.
  EXPECT_FLOAT_EQ(status()["level"].get<float>(), -96.0f);
}

TEST_F(EngineRun, SettingsAndPushToTalkReachTheRun) {
  // The microphone is silent, so "sending" can only come from the push-to-talk state.
  install(FakeAudio::Options(), false);  // a silent microphone
  auto settings = quiet_settings();
  settings["inputMode"] = "pushToTalk";
  ASSERT_FALSE(call("audioTestStart", {{"settings", settings}}).error);
  // Waiting for the threshold confirms the settings have reached the run before "sending" is
  // checked.
  ASSERT_TRUE(wait_for([](const json& s) { return s["threshold"].get<float>() == -40.0f; }));
  EXPECT_FALSE(status()["sending"].get<bool>());
  call("audioPtt", {{"held", true}});
  EXPECT_TRUE(wait_for([](const json& s) { return s["sending"].get<bool>(); }));
  call("audioPtt", {{"held", "yes"}});  // not a boolean: released
  EXPECT_TRUE(wait_for([](const json& s) { return !s["sending"].get<bool>(); }));
  settings["thresholdDb"] = -22;
  // Changes the threshold while the run is live. The wait below shows the run picks it up without
  // a restart.
  call("audioSettings", {{"settings", settings}});
  EXPECT_TRUE(wait_for([](const json& s) { return s["threshold"].get<float>() == -22.0f; }));
}

TEST_F(EngineRun, LoopbackWithoutSpeakersGoesOnWithTheError) {
  install(options([](auto& o) { o.output_error = "speakers are busy"; }));
  // The speakers fail to open. The method still succeeds, the error shows in the status, and the
  // run keeps going.
  ASSERT_FALSE(call("audioTestStart", {{"loopback", true}}).error);
  EXPECT_TRUE(wait_for([](const json& s) { return s["error"] == "speakers are busy"; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(status()["running"].get<bool>());
}

TEST_F(EngineRun, MicrophoneFailureEndsTheRunWithItsMessage) {
  install(options([](auto& o) { o.no_defaults = true; }));
  // With no default microphone, the start call still succeeds. The failure appears only in the
  // status, which also shows the run has stopped.
  ASSERT_FALSE(call("audioTestStart", json::object()).error);  // the method itself succeeds
  EXPECT_TRUE(wait_for([](const json& s) {
    return s["error"] == "no microphone found" && !s["running"].get<bool>();
  }));
  // Swaps in a fake whose microphone fails to open, to check the recording path reports the same
  // way.
  install(options([](auto& o) { o.input_error = "device busy"; }));
  ASSERT_FALSE(call("audioRecordStart", json::object()).error);
  EXPECT_TRUE(wait_for([](const json& s) { return s["error"] == "device busy"; }));
  // The failed recording leaves nothing to stop.
  EXPECT_EQ(call("audioRecordStop", json::object()).error, "not recording");
}

TEST_F(EngineRun, RecordingReturnsAnOggOpusNote) {
  install();
  ASSERT_FALSE(call("audioRecordStart", {{"settings", quiet_settings()}}).error);
  // Waits for half a second of recorded audio before stopping.
  ASSERT_TRUE(wait_for([](const json& s) { return s["recordedMs"].get<uint64_t>() >= 500; }));
  EXPECT_TRUE(status()["recording"].get<bool>());
  const auto r = call("audioRecordStop", json::object());
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.value["mime"], "audio/ogg");
  const auto ms = r.value["ms"].get<uint64_t>();
  EXPECT_GE(ms, 500u);
  // The upper bound allows for polling and scheduling delay between the wait and the stop.
  EXPECT_LT(ms, 1500u);
  const auto bytes = crypto::base64_decode(r.value["data"].get<std::string>());
  ASSERT_TRUE(bytes);
  ASSERT_GT(bytes->size(), 200u);
  // Every Ogg page begins with the capture pattern "OggS".
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "OggS");
  // Stopping ends the recording, so a second stop has nothing to return.
  EXPECT_EQ(call("audioRecordStop", json::object()).error, "not recording");
  EXPECT_TRUE(wait_for(stopped));
}

TEST_F(EngineRun, CancelDiscardsTheRecordingAndTestStopLeavesIt) {
  install();
  ASSERT_FALSE(call("audioRecordStart", json::object()).error);
  // A test stop targets microphone tests only. The sleep gives it time to act before checking that
  // the recording goes on.
  call("audioTestStop", json::object());
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(status()["recording"].get<bool>());
  call("audioRecordCancel", json::object());
  EXPECT_TRUE(wait_for(stopped));
  EXPECT_EQ(call("audioRecordStop", json::object()).error, "not recording");
}

TEST_F(EngineRun, TestSoundPlaysTwoTonesOnTheChosenSpeakers) {
  // A 44100 Hz speaker rate makes the engine convert the test sound's samples to a rate other than
  // 48 kHz.
  auto audio = install(options([](auto& o) { o.speaker_rate = 44100; }));
  ASSERT_FALSE(call("audioTestSound", {{"settings", {{"outputDevice", "spk-b"}}}}).error);
  // The two tones together last at least 0.6 s at 48 kHz, so one second covers them.
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(audio->opened_outputs, std::vector<std::string>{"spk-b"});
  const auto played = audio->take_played();
  float peak = 0;
  for (float v : played) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.15f);
  // The test sound peaks between 0.2 and 0.25. The lower bound here is looser to allow for rate
  // conversion.
  EXPECT_LE(peak, 0.25f);
  install(options([](auto& o) { o.no_defaults = true; }));
  // Unlike audioTestStart, a test sound with no usable speakers fails on the call itself.
  EXPECT_EQ(call("audioTestSound", json::object()).error, "no speakers found");
}

// Every field here passes the checks. Each case below changes exactly one of them.
json good_call_args() {
  return {{"host", "media.example.org"},
          {"token", "t0ken"},
          {"room", "0123456789abcdefABCDEF0123456789"},
          {"peer", "123e4567-e89b-12d3-a456-426614174000"},
          {"key", crypto::base64_encode(crypto::Bytes(32, 7))},
          {"side", "caller"}};
}

TEST(Engine, CallArgumentChecks) {
  struct Case {
    const char* member;
    json value;
    const char* error;
  };
  // The key must decode to exactly 32 bytes, and the side is matched case-sensitively as a string.
  // The room must be exactly 32 hex digits, in either case. The host must be non-empty and at most
  // 253 characters, with no underscore. The token must be non-empty, and a 35-character peer is
  // refused.
  const Case cases[] = {
      {"key", crypto::base64_encode(crypto::Bytes(31, 7)), "bad call key"},
      {"key", "not base64!", "bad call key"},
      {"key", nullptr, "bad call key"},
      {"side", "Caller", "bad call side"},
      {"side", 1, "bad call side"},
      {"room", "0123456789abcdef0123456789abcde", "bad call details"},
      {"room", "0123456789abcdef0123456789abcdef0", "bad call details"},
      {"room", "0123456789abcdef0123456789abcdeg", "bad call details"},
      {"host", "media_host.org", "bad call details"},
      {"host", std::string(254, 'a'), "bad call details"},
      {"host", "", "bad call details"},
      {"token", "", "bad call details"},
      {"peer", std::string(35, 'p'), "bad call details"},
  };
  for (const auto& c : cases) {
    auto args = good_call_args();
    // Overwrites a single field, so a failure can be tied to that field alone.
    args[c.member] = c.value;
    EXPECT_EQ(call("callStart", args).error, c.error) << c.member << " " << c.value;
  }
  auto args = good_call_args();
  args["side"] = "callee";
  args["host"] = std::string(253, 'a');
  // Calls the checker directly to show that 253 characters is still accepted and that "callee"
  // maps to kSideCallee.
  const auto checked = read_call_args(args);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked.value()->side, kSideCallee);
  EXPECT_EQ(checked.value()->key.size(), 32u);
}

// With valid arguments but no connector, the call cannot start.
TEST(Engine, CallsAnswerNotBuiltYetWithoutARelayLink) {
  set_link_connector(nullptr);
  EXPECT_EQ(call("callStart", good_call_args()).error, "not built yet");
}

// A relay room with the other person present, who leaves when told to.
struct RoomLink final : PacketLink {
  // Shared with the test through pointers, so the test can still trigger a leave and read the send
  // count after the link moves into the engine.
  std::shared_ptr<std::atomic<bool>> leave = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> sent = std::make_shared<std::atomic<int>>(0);
  bool left = false;
  Polled poll() override {
    Polled p;
    // `left` makes the Presence-false event fire only once, on the first poll after `leave` is
    // set.
    if (*leave && !left) {
      left = true;
      p.events.push_back({LinkEvent::Kind::Presence, {}, false});
    }
    return p;
  }
  // Counts each packet and reports no error.
  std::optional<std::string> send(crypto::ByteView) override {
    ++*sent;
    return std::nullopt;
  }
  void bye() override {}
};

TEST_F(EngineRun, CallRunsUntilHangUpAndBlocksMicrophoneTests) {
  install();
  auto leave = std::make_shared<std::atomic<bool>>(false);
  auto sent = std::make_shared<std::atomic<int>>(0);
  // The connector also checks that the room reaches it unchanged. The true in the result shows up
  // as a present peer and a "live" call; the next test returns false and sees "ringing" instead.
  set_link_connector([leave, sent](const CallArgs& args) {
    EXPECT_EQ(args.room, "0123456789abcdefABCDEF0123456789");
    auto link = std::make_unique<RoomLink>();
    link->leave = leave;
    link->sent = sent;
    return Result<ConnectedLink>::ok({std::move(link), true});
  });
  auto args = good_call_args();
  args["settings"] = quiet_settings();
  ASSERT_FALSE(call("callStart", args).error);
  EXPECT_TRUE(wait_for([](const json& s) { return s["call"] == "live"; }));
  EXPECT_TRUE(status()["peerHere"].get<bool>());
  // While a call runs, microphone tests and recordings are refused.
  EXPECT_EQ(call("audioTestStart", json::object()).error, "not during a call");
  EXPECT_EQ(call("audioRecordStart", json::object()).error, "not during a call");
  call("callMute", {{"muted", true}});
  call("callSpeaker", {{"on", true}});
  EXPECT_TRUE(wait_for([](const json& s) { return s["muted"] == true && s["speaker"] == true; }));
  // Snapshots the count after both flags show in the status, so packets sent before muting do not
  // count.
  const int before = *sent;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(*sent, before) << "nothing is sent while muted";
  call("callMute", {{"muted", false}});
  // Unmuting resumes sending, so the counter rises past the snapshot.
  EXPECT_TRUE(wait_for([&](const json&) { return *sent > before; }));
  call("audioTestStop", json::object());  // not a test: ignored
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(status()["call"], "live");
  call("callHangup", json::object());
  // A hang-up ends both the call and its run, and sets no error.
  EXPECT_TRUE(wait_for([](const json& s) { return s["call"] == "ended" && !s["running"]; }));
  EXPECT_EQ(status()["error"], "");
}

TEST_F(EngineRun, OtherPersonLeavingEndsTheCallAndFreesTheMicrophone) {
  install();
  auto leave = std::make_shared<std::atomic<bool>>(false);
  set_link_connector([leave](const CallArgs&) {
    auto link = std::make_unique<RoomLink>();
    link->leave = leave;
    return Result<ConnectedLink>::ok({std::move(link), false});
  });
  ASSERT_FALSE(call("callStart", good_call_args()).error);
  EXPECT_TRUE(wait_for([](const json& s) { return s["call"] == "ringing"; }));
  *leave = true;
  EXPECT_TRUE(wait_for([](const json& s) { return s["call"] == "ended" && !s["running"]; }));
  // The ended call's run still holds the slot; a test may start now.
  ASSERT_FALSE(call("audioTestStart", json::object()).error);
  // The new test run clears the call state to an empty string.
  EXPECT_TRUE(wait_for([](const json& s) { return s["running"] == true && s["call"] == ""; }));
}

TEST_F(EngineRun, FailedLinkEndsTheCallWithItsMessage) {
  install();
  // The connector's error text becomes the status error, and the call ends without running.
  set_link_connector(
      [](const CallArgs&) { return Result<ConnectedLink>::err("couldn't reach the call server"); });
  ASSERT_FALSE(call("callStart", good_call_args()).error);
  EXPECT_TRUE(wait_for([](const json& s) {
    return s["call"] == "ended" && s["error"] == "couldn't reach the call server" && !s["running"];
  }));
}

TEST_F(EngineRun, ANewCallReplacesTheRunningOne) {
  install();
  // The connector counts each link it creates, so the test can check that the second call made a
  // new one.
  std::atomic<int> links = 0;
  set_link_connector([&links](const CallArgs&) {
    ++links;
    return Result<ConnectedLink>::ok({std::make_unique<RoomLink>(), true});
  });
  ASSERT_FALSE(call("callStart", good_call_args()).error);
  EXPECT_TRUE(wait_for([](const json& s) { return s["call"] == "live"; }));
  call("callMute", {{"muted", true}});
  EXPECT_TRUE(wait_for([](const json& s) { return s["muted"] == true; }));
  ASSERT_FALSE(call("callStart", good_call_args()).error);
  // The replacement call starts unmuted, though the first one was muted.
  EXPECT_TRUE(wait_for([](const json& s) { return s["call"] == "live" && s["muted"] == false; }));
  EXPECT_EQ(links, 2);
}

// JSON has no NaN or infinity, so status_json writes these as null. A finite level stays a number.
TEST(Engine, NonFiniteLevelsAreNull) {
  Status s;
  s.level = NAN;
  s.remote = -INFINITY;
  s.threshold = -50;
  const auto j = status_json(s);
  EXPECT_TRUE(j["level"].is_null());
  EXPECT_TRUE(j["remote"].is_null());
  EXPECT_EQ(j["threshold"], -50.0);
}

}  // namespace
}  // namespace tl::media::engine
