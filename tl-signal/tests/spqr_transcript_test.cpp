// Replays recorded two-party conversations step by step: every message we send must be the
// recorded bytes with the recorded key, every delivery must give the recorded key, and the
// braid must be in the recorded phase.

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "spqr/state.hpp"
#include "spqr_test_util.hpp"
#include "tl/crypto/random.hpp"
#include "tl/signal/spqr.hpp"

namespace tl::signal::spqr {
namespace {

using testing::to_hex;
using testing::unhex;

// Maps a Phase to the name used in the transcripts' state_after field, indexed by its enum value;
// slot 0 is empty, so the names start at value 1.
const char* phase_name(Phase phase) {
  static const char* const names[] = {"",
                                      "KeysUnsampled",
                                      "KeysSampled",
                                      "HeaderSent",
                                      "Ct1Received",
                                      "EkSentCt1Received",
                                      "NoHeaderReceived",
                                      "HeaderReceived",
                                      "Ct1Sampled",
                                      "EkReceivedCt1Sampled",
                                      "Ct1Acknowledged",
                                      "Ct2Sampled"};
  return names[static_cast<int>(phase)];
}

// One side that we play: its serialized state, the queue of recorded random bytes it has still to
// draw, and whether a draw ever ran past the end of that queue.
struct Party {
  crypto::Bytes state;
  std::deque<uint8_t> rng;
  bool rng_short = false;
};

// Appends each recorded hex draw to the party's queue in order; send consumes them from the front.
void feed(Party& party, const nlohmann::json& draws) {
  for (const auto& draw : draws) {
    const auto bytes = unhex(draw);
    party.rng.insert(party.rng.end(), bytes.begin(), bytes.end());
  }
}

// Totals for the sides we play only; the other side's sends are skipped before they are counted.
struct Counts {
  int sent = 0;
  int received = 0;
  uint64_t last_epoch = 0;
};

// `ours` says which sides we play; the other side's messages are taken from the record.
Counts replay(const nlohmann::json& t, const std::map<std::string, Direction>& ours) {
  std::map<std::string, Party> parties;
  for (const auto& [side, dir] : ours) {
    parties[side].state = initial_state(unhex(t["auth_key"]), dir);
    // rng_draws is either an object keyed by side or a single list given to every side we play.
    feed(parties[side], t["rng_draws"].is_object() ? t["rng_draws"][side] : t["rng_draws"]);
  }
  // Message bytes by transcript number, stored on every send, ours or not. A later receive then
  // delivers the recorded bytes even when messages arrive out of order or after drops.
  std::map<int, crypto::Bytes> messages;
  Counts counts;
  for (const auto& ev : t["events"]) {
    const std::string op = ev["op"];
    const int msg = ev["msg"];
    SCOPED_TRACE("event " + std::to_string(ev["n"].get<int>()) + " " + op + " msg " +
                 std::to_string(msg));
    // A dropped message is never delivered; its number simply has no later receive.
    if (op == "drop") continue;
    // The acting side is an explicit side if given, otherwise the sender for a send and the
    // recipient for a receive.
    const std::string side = ev.contains("side") ? ev["side"].get<std::string>()
                             : op == "send"      ? ev["by"].get<std::string>()
                                                 : ev["to"].get<std::string>();
    const auto party = parties.find(side);
    if (op == "send") {
      messages[msg] = unhex(ev["pq_ratchet"]);
      if (party == parties.end()) continue;
      Party& p = party->second;
      // While this send runs, randomness comes from the party's recorded draws. If they run out,
      // zero bytes are handed out and rng_short is set, so the step fails its check rather than
      // passing on made-up randomness.
      crypto::ScopedRandomSource rng([&p](std::span<uint8_t> out) {
        for (auto& b : out) {
          if (p.rng.empty()) {
            p.rng_short = true;
            b = 0;
            continue;
          }
          b = p.rng.front();
          p.rng.pop_front();
        }
      });
      Sent sent = send(p.state);
      EXPECT_FALSE(p.rng_short);
      // messages[msg] already holds the recorded bytes, so this comparison is what ties those
      // bytes to what we actually produced.
      EXPECT_EQ(to_hex(sent.message), ev["pq_ratchet"].get<std::string>());
      EXPECT_EQ(to_hex(sent.key.view()), ev["spqr_key"].get<std::string>());
      p.state = std::move(sent.state);
      if (ev.contains("state_after")) {
        EXPECT_STREQ(phase_name(load_state(p.state).braid.phase),
                     ev["state_after"].get<std::string>().c_str());
      }
      ++counts.sent;
      counts.last_epoch = std::max(counts.last_epoch, ev["epoch"].get<uint64_t>());
    } else {
      if (party == parties.end()) continue;
      Party& p = party->second;
      // at() throws if the transcript delivers a number that was never sent.
      Received got = recv(p.state, messages.at(msg));
      EXPECT_TRUE(got.key);
      // Without a key the remaining steps cannot match, so the replay stops here.
      if (!got.key) return counts;
      EXPECT_EQ(to_hex(got.key->view()), ev["spqr_key"].get<std::string>());
      p.state = std::move(got.state);
      if (ev.contains("state_after")) {
        EXPECT_STREQ(phase_name(load_state(p.state).braid.phase),
                     ev["state_after"].get<std::string>().c_str());
      }
      ++counts.received;
    }
    // The first failing event ends the replay, so one divergence is not buried under follow-on
    // failures.
    if (::testing::Test::HasFailure()) return counts;
  }
  return counts;
}

TEST(SpqrTranscript, PingPong) {
  const auto t = testing::load_vectors("transcript_js_js_pingpong.json");
  const auto counts = replay(t, {{"A", Direction::a2b}, {"B", Direction::b2a}});
  // The totals confirm the whole transcript was replayed: 351 of our sends, reaching epoch 5.
  EXPECT_EQ(counts.sent, 351);
  EXPECT_EQ(counts.last_epoch, 5u);
}

TEST(SpqrTranscript, ReorderedWithDrops) {
  const auto t = testing::load_vectors("transcript_js_js_deterministic.json");
  const auto counts = replay(t, {{"A", Direction::a2b}, {"B", Direction::b2a}});
  EXPECT_EQ(counts.sent, 812);
  EXPECT_EQ(counts.last_epoch, 5u);
}

TEST(SpqrTranscript, AgainstReferenceLibraryAsInitiator) {
  const auto t = testing::load_vectors("transcript_libsignal_js_alice.json");
  // Only the side recorded as js_side is played; every message of the other side comes from the
  // record.
  const auto counts = replay(t, {{t["js_side"].get<std::string>(), Direction::a2b}});
  EXPECT_GT(counts.received, 500);
  EXPECT_EQ(counts.last_epoch, 5u);
}

TEST(SpqrTranscript, AgainstReferenceLibraryAsResponder) {
  const auto t = testing::load_vectors("transcript_libsignal_js_bob.json");
  const auto counts = replay(t, {{t["js_side"].get<std::string>(), Direction::b2a}});
  EXPECT_GT(counts.received, 500);
  EXPECT_EQ(counts.last_epoch, 5u);
}

}  // namespace
}  // namespace tl::signal::spqr
