/*
 * Tests CallMedia and CallLoop. CallMedia packs captured frames two to a packet and seals them. On
 * the receiving side it checks incoming packets for authenticity, length and age before they reach
 * the jitter buffer, and it plays out decoded, concealed or silent blocks. CallLoop runs a round
 * at a time: it polls the link, sends audio only while the other person is present and the user is
 * unmuted, and tops the speaker up in whole blocks. The scripted device and link fakes let each
 * test set the captured audio, the speaker room, link events and errors, then inspect what was
 * sent and played.
 */
#include "tl/media/call_loop.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "sim.hpp"

namespace tl::media {
namespace {

using crypto::Bytes;

const Bytes kKey(32, 0x11);

// Both ends share kKey. Packets sealed by one side open only on the other side, because the nonce
// carries the sender's side.
std::unique_ptr<CallMedia> media(uint8_t side) {
  std::string error;
  auto m = CallMedia::create(kKey, side, 32000, error);
  EXPECT_TRUE(m) << error;
  return m;
}

// A 0.3-amplitude 500 Hz tone, one frame long by default.
std::vector<float> tone(size_t n = kFrame) {
  std::vector<float> f(n);
  for (size_t i = 0; i < n; ++i) f[i] = 0.3f * std::sin(2 * M_PI * 500 * i / 48000.0);
  return f;
}

TEST(CallMedia, PacksTwoFramesPerPacketAndNeverEncodesShortFrames) {
  auto m = media(kSideCaller);
  // A frame one sample short is neither encoded nor buffered.
  EXPECT_FALSE(m->outgoing(tone(479), true));
  EXPECT_EQ(m->pending(), 0u);
  // Voiced frames: nothing, packet, nothing, packet ...
  for (int i = 0; i < 6; ++i) {
    // Six frames give three packets, one on every second frame, so the send counter ends at 3.
    EXPECT_EQ(m->outgoing(tone(), true).has_value(), i % 2 == 1) << i;
  }
  EXPECT_EQ(m->crypto().send_counter(), 3u);
}

TEST(CallMedia, MutingMidPacketDiscardsTheHalfFilledPacket) {
  auto m = media(kSideCaller);
  EXPECT_FALSE(m->outgoing(tone(), true));
  EXPECT_EQ(m->pending(), kFrame);
  // After the muted frame, only one packet is sealed from all four frames, because the unmuted
  // frames start a fresh pair.
  EXPECT_FALSE(m->outgoing(tone(), false));  // muted: the half packet is gone
  EXPECT_EQ(m->pending(), 0u);
  EXPECT_FALSE(m->outgoing(tone(), true));  // unmuted: a new packet starts
  EXPECT_TRUE(m->outgoing(tone(), true));
  EXPECT_EQ(m->crypto().send_counter(), 1u);
}

TEST(CallMedia, IncomingChecksAuthenticityAndAge) {
  auto sender = media(kSideCaller);
  auto receiver = media(kSideCallee);
  std::vector<Bytes> packets;
  for (int i = 0; i < 60; ++i) {
    if (auto p = sender->outgoing(tone(), true)) packets.push_back(*p);
  }
  // Sixty frames give thirty packets, with counters 0 to 29.
  ASSERT_EQ(packets.size(), 30u);
  receiver->incoming(packets[25]);
  EXPECT_EQ(receiver->highest(), 25u);
  // A packet is accepted while its counter plus 20 is at least the highest counter seen so far.
  receiver->incoming(packets[4]);  // 4 + 20 < 25: too old
  EXPECT_EQ(receiver->rejected(), 1u);
  EXPECT_EQ(receiver->jitter().find(4), nullptr);
  receiver->incoming(packets[5]);  // 5 + 20 = 25: still accepted
  EXPECT_NE(receiver->jitter().find(5), nullptr);
  Bytes forged = packets[26];
  forged[10] ^= 1;
  receiver->incoming(forged);
  // The forged packet fails authentication, and the 20-byte and 1401-byte packets fall outside the
  // length range. Each counts as one rejection, and none of them moves highest.
  receiver->incoming(Bytes(20, 1));
  receiver->incoming(Bytes(1401, 1));
  EXPECT_EQ(receiver->rejected(), 4u);
  EXPECT_EQ(receiver->highest(), 25u);
  // A packet the receiver sealed itself has the wrong side in its nonce.
  receiver->outgoing(tone(), true);
  const auto own = receiver->outgoing(tone(), true);
  ASSERT_TRUE(own);
  receiver->incoming(*own);
  EXPECT_EQ(receiver->rejected(), 5u);
}

TEST(CallMedia, PlayoutDecodesConcealsOrIsSilent) {
  auto sender = media(kSideCaller);
  auto receiver = media(kSideCallee);
  const auto nothing = receiver->playout();
  // Before anything has arrived, playout gives a block of kPacket zeros.
  EXPECT_EQ(nothing, std::vector<float>(kPacket, 0.0f));
  // Ten frames make five packets, with counters 0 to 4, so five playouts decode them.
  for (int i = 0; i < 10; ++i) {
    if (auto p = sender->outgoing(tone(), true)) receiver->incoming(*p);
  }
  float energy = 0;
  for (int i = 0; i < 5; ++i) {
    const auto out = receiver->playout();
    ASSERT_EQ(out.size(), kPacket);
    for (float s : out) energy += s * s;
  }
  EXPECT_GT(energy, 1.0f);
  const auto concealed = receiver->playout();  // packet 5 never came: concealment
  EXPECT_EQ(concealed.size(), kPacket);
}

// Devices and link under the test's control.
struct ScriptedIo final : CallIo {
  std::vector<float> captured;
  std::vector<float> played;
  // 3840 samples is 80 ms at 48 kHz. Playing shrinks the room, floored at zero.
  size_t room = 3840;
  // The captured samples are handed out once; later calls get nothing until the test fills them
  // again.
  std::vector<float> mic() override { return std::exchange(captured, {}); }
  void play(std::span<const float> s) override {
    played.insert(played.end(), s.begin(), s.end());
    room = room >= s.size() ? room - s.size() : 0;
  }
  size_t speaker_room() override { return room; }
};

struct ScriptedLink final : PacketLink {
  std::vector<LinkEvent> events;
  std::vector<Bytes> sent;
  std::optional<std::string> send_error;
  std::optional<std::string> poll_error;
  // Events are delivered once, but a poll_error is reported on every poll until it is reset.
  Polled poll() override { return {std::exchange(events, {}), poll_error}; }
  std::optional<std::string> send(crypto::ByteView p) override {
    if (send_error) return send_error;
    sent.emplace_back(p.begin(), p.end());
    return std::nullopt;
  }
  void bye() override {}
};

// Processing is off and the threshold is fixed at -60 dB, so the 0.3 tone always passes the gate.
AudioSettings open_gate() {
  AudioSettings s;
  s.noiseSuppression = NoiseSuppression::Off;
  s.autoGain = false;
  s.autoThreshold = false;
  s.thresholdDb = -60;
  return s;
}

TEST(CallLoop, SendsOnlyWhileTheOtherPersonIsPresent) {
  // Built with false, the loop sends nothing, and joined stays unset until a Presence event
  // arrives.
  CallLoop loop(media(kSideCaller), open_gate(), false);
  ScriptedIo io;
  ScriptedLink link;
  // 1920 samples make four frames, which is two packets once sending is allowed.
  io.captured = tone(1920);
  EXPECT_FALSE(loop.round(io, link));
  EXPECT_TRUE(link.sent.empty());
  EXPECT_FALSE(loop.joined());
  // The Ignore event changes nothing. The Presence event with true sets present and records the
  // join time.
  link.events.push_back({LinkEvent::Kind::Ignore, {}, false});
  link.events.push_back({LinkEvent::Kind::Presence, {}, true});
  EXPECT_FALSE(loop.round(io, link));
  EXPECT_TRUE(loop.present());
  ASSERT_TRUE(loop.joined());
  const auto joined = *loop.joined();
  io.captured = tone(1920);
  EXPECT_FALSE(loop.round(io, link));
  EXPECT_EQ(link.sent.size(), 2u);
  loop.set_muted(true);
  io.captured = tone(1920);
  EXPECT_FALSE(loop.round(io, link));
  EXPECT_EQ(link.sent.size(), 2u);
  link.events.push_back({LinkEvent::Kind::Presence, {}, false});
  // Presence going false ends the call.
  EXPECT_FALSE(loop.round(io, link));
  EXPECT_TRUE(loop.ended());
  EXPECT_FALSE(loop.present());
  link.events.push_back({LinkEvent::Kind::Presence, {}, true});
  EXPECT_FALSE(loop.round(io, link));
  EXPECT_EQ(*loop.joined(), joined);  // set once
}

TEST(CallLoop, LinkErrorsEndTheRound) {
  CallLoop loop(media(kSideCaller), open_gate(), true);
  ScriptedIo io;
  ScriptedLink link;
  link.send_error = "the call's connection dropped";
  io.captured = tone(960);
  // The send error is returned from the round, and the round stops before anything is played.
  EXPECT_EQ(loop.round(io, link), "the call's connection dropped");
  EXPECT_TRUE(io.played.empty()) << "the round stopped before playing";
  link.send_error.reset();
  link.poll_error = "the call's connection dropped";
  EXPECT_EQ(loop.round(io, link), "the call's connection dropped");
}

TEST(CallLoop, KeepsTheSpeakerQueueEightyMillisecondsDeep) {
  CallLoop loop(media(kSideCaller), open_gate(), true);
  ScriptedIo io;
  ScriptedLink link;
  io.room = 3840;
  EXPECT_FALSE(loop.round(io, link));
  // With nothing received, the 3840 samples of room take four 960-sample silent blocks, and the
  // remote level reads -96.
  EXPECT_EQ(io.played.size(), 3840u);  // four blocks of 20 ms
  EXPECT_FLOAT_EQ(loop.remote(), -96.0f);
  // 959 samples is less than one block, so nothing is played: only whole blocks are written.
  io.room = 959;
  EXPECT_FALSE(loop.round(io, link));
  EXPECT_EQ(io.played.size(), 3840u);
  io.room = 0;
  EXPECT_FALSE(loop.round(io, link));
  EXPECT_EQ(io.played.size(), 3840u);
}

TEST(CallLoop, RemoteLevelHoldsPeaksFallingOneDbPerBlock) {
  auto sender = media(kSideCallee);
  CallLoop loop(media(kSideCaller), open_gate(), true);
  ScriptedIo io;
  ScriptedLink link;
  // With no room, the first round only files the six packets in the jitter buffer.
  io.room = 0;
  for (int i = 0; i < 12; ++i) {
    if (auto p = sender->outgoing(tone(), true)) {
      link.events.push_back({LinkEvent::Kind::Packet, *p, false});
    }
  }
  EXPECT_FALSE(loop.round(io, link));
  // Three blocks are played, so the peak reflects decoded tone.
  io.room = 960 * 3;
  EXPECT_FALSE(loop.round(io, link));
  const float peak = loop.remote();
  EXPECT_GT(peak, -20.0f);
  io.room = 960 * 8;  // three more packets, then nothing waits: concealment fades, then silence
  EXPECT_FALSE(loop.round(io, link));
  EXPECT_LT(loop.remote(), peak);
  // The level falls at most 1 dB per block, so after eight blocks it is no more than 8 dB below
  // the peak.
  EXPECT_GE(loop.remote(), peak - 8.0f);
}

}  // namespace
}  // namespace tl::media
