// Whole conversations through the public operations: epochs advance under loss and
// reordering, tampered chunks are refused without a trace, old states upgrade in place.

#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "spqr/byte_io.hpp"
#include "spqr/state.hpp"
#include "spqr/wire.hpp"
#include "spqr_test_util.hpp"
#include "tl/signal/spqr.hpp"

namespace tl::signal::spqr {
namespace {

using testing::to_hex;

crypto::Bytes key_of(uint8_t seed) {
  crypto::Bytes key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + 3 * i);
  return key;
}

struct InFlight {
  crypto::Bytes message;
  std::string key;
};

std::string error_of(crypto::ByteView state, crypto::ByteView message) {
  try {
    recv(state, message);
  } catch (const SpqrError& e) {
    return e.what();
  }
  return "";
}

// Two parties exchanging messages with a configurable schedule.
class Conversation {
 public:
  explicit Conversation(uint32_t seed, crypto::Bytes a, crypto::Bytes b) : rng_(seed) {
    state_[0] = std::move(a);
    state_[1] = std::move(b);
  }
  Conversation(uint32_t seed, uint8_t key_seed)
      : Conversation(seed, initial_state(key_of(key_seed), Direction::a2b),
                     initial_state(key_of(key_seed), Direction::b2a)) {}

  void send_from(int side) {
    Sent sent = send(state_[side]);
    state_[side] = std::move(sent.state);
    max_epoch_[side] = std::max(max_epoch_[side], decode_message(sent.message).epoch);
    flight_[side].push_back({std::move(sent.message), to_hex(sent.key.view())});
  }

  // Delivers one pending message of `side`, picked within `window` of the oldest.
  void deliver_from(int side, size_t window, double loss) {
    auto& queue = flight_[side];
    if (queue.empty()) return;
    const size_t pick =
        std::uniform_int_distribution<size_t>(0, std::min(window, queue.size()) - 1)(rng_);
    InFlight m = std::move(queue[pick]);
    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(pick));
    if (std::uniform_real_distribution<double>(0, 1)(rng_) < loss) return;
    // A message older than the link before the receiver's sending link is refused, as the
    // peer library does; anything else must decrypt.
    const uint64_t epoch = decode_message(m.message).epoch;
    if (epoch + 1 < max_epoch_[1 - side]) {
      EXPECT_EQ(
          error_of(state_[1 - side], m.message),
          "post-quantum ratchet error: epoch not in valid range: " + std::to_string(epoch - 1));
      ++too_late_;
      return;
    }
    Received got = recv(state_[1 - side], m.message);
    ASSERT_TRUE(got.key);
    ASSERT_EQ(to_hex(got.key->view()), m.key);
    state_[1 - side] = std::move(got.state);
    ++delivered_;
  }

  // Random traffic: bursts of up to `burst` messages from one side at a time.
  void run(int messages, size_t window, double loss, int burst) {
    std::uniform_int_distribution<int> burst_len(1, burst);
    int sent = 0;
    while (sent < messages) {
      const int side = static_cast<int>(rng_() & 1);
      for (int i = burst_len(rng_); i > 0 && sent < messages; --i, ++sent) send_from(side);
      while (flight_[side].size() > window) {
        deliver_from(side, window, loss);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    for (int side : {0, 1}) {
      while (!flight_[side].empty()) {
        deliver_from(side, window, loss);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }

  crypto::Bytes& state(int side) { return state_[side]; }
  std::deque<InFlight>& flight(int side) { return flight_[side]; }
  uint64_t max_epoch(int side) const { return max_epoch_[side]; }
  int delivered() const { return delivered_; }
  int too_late() const { return too_late_; }

 private:
  std::mt19937 rng_;
  crypto::Bytes state_[2];
  std::deque<InFlight> flight_[2];
  uint64_t max_epoch_[2] = {0, 0};
  int delivered_ = 0;
  int too_late_ = 0;
};

TEST(SpqrBraid, EpochsAdvanceUnderLossAndReordering) {
  struct Case {
    const char* name;
    int messages;  // in both directions together
    size_t window;
    double loss;
    int burst;
  };
  const Case cases[] = {
      {"ping-pong", 500, 1, 0.0, 1},
      {"reordered with loss", 1400, 50, 0.05, 4},
      {"long bursts", 1600, 20, 0.05, 40},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Conversation c(11, 1);
    c.run(tc.messages, tc.window, tc.loss, tc.burst);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(c.max_epoch(0), 4u);
    EXPECT_GE(c.max_epoch(1), 4u);
    EXPECT_LE(c.too_late() * 50, c.delivered());
    if (tc.window == 1) {
      EXPECT_EQ(c.too_late(), 0);
    }
  }
}

// Sends from A until B has the whole header, then returns the message that completes it.
struct HeaderSetup {
  crypto::Bytes alice;
  crypto::Bytes bob;
  crypto::Bytes completing;
};

HeaderSetup header_setup() {
  HeaderSetup s{
      initial_state(key_of(9), Direction::a2b), initial_state(key_of(9), Direction::b2a), {}};
  for (int i = 0; i < 2; ++i) {
    Sent a = send(s.alice);
    s.alice = a.state;
    s.bob = recv(s.bob, a.message).state;
  }
  Sent a = send(s.alice);
  s.alice = a.state;
  s.completing = a.message;
  return s;
}

TEST(SpqrBraid, TamperedHeaderChunkIsRefusedWithoutTrace) {
  HeaderSetup s = header_setup();
  crypto::Bytes tampered = s.completing;
  tampered.back() ^= 1;
  const crypto::Bytes before = s.bob;
  EXPECT_EQ(error_of(s.bob, tampered), "post-quantum ratchet error: MAC verification failed");
  EXPECT_EQ(s.bob, before);
  Received ok = recv(s.bob, s.completing);
  EXPECT_EQ(load_state(ok.state).braid.phase, Phase::header_received);
}

TEST(SpqrBraid, KeyVectorThatDoesNotMatchItsHeaderIsRefused) {
  // Bob answers with ct1; Alice then streams her key vector, of which we corrupt one chunk.
  HeaderSetup s = header_setup();
  crypto::Bytes bob = recv(s.bob, s.completing).state;
  crypto::Bytes alice = s.alice;
  Sent ct1 = send(bob);
  bob = ct1.state;
  alice = recv(alice, ct1.message).state;
  std::string last_error;
  for (int i = 0; i < 40 && last_error.empty(); ++i) {
    Sent ek = send(alice);
    alice = ek.state;
    const auto m = decode_message(ek.message);
    ASSERT_EQ(m.type, MsgType::ek);
    crypto::Bytes bytes = ek.message;
    if (m.chunk->index == 3) bytes.back() ^= 0x40;  // kept, but wrong
    const crypto::Bytes before = bob;
    last_error = error_of(bob, bytes);
    if (last_error.empty()) {
      bob = recv(bob, bytes).state;
    } else {
      EXPECT_EQ(bob, before);
    }
  }
  EXPECT_EQ(last_error, "post-quantum ratchet error: Erroneous data received from remote party");
}

TEST(SpqrBraid, LateMessagesOfForgottenEpochsAreRefused) {
  Conversation c(5, 2);
  // A message of epoch 1 held back while the conversation moves on.
  c.send_from(0);
  InFlight late = c.flight(0).front();
  c.flight(0).pop_front();
  c.run(700, 1, 0.0, 1);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GE(c.max_epoch(1), 4u);
  EXPECT_EQ(error_of(c.state(1), late.message),
            "post-quantum ratchet error: epoch not in valid range: 0");
  // A message from an epoch the receiver has not reached.
  WireMessage future;
  future.epoch = load_state(c.state(1)).braid.epoch + 2;
  future.index = 1;
  EXPECT_EQ(
      error_of(c.state(1), encode_message(future)),
      "post-quantum ratchet error: epoch not in valid range: " + std::to_string(future.epoch));
}

// A state stored before the braid existed (format 1: the chain alone, at epoch 1).
crypto::Bytes chain_only_state(crypto::ByteView auth_key, Direction direction, int sent) {
  Chain chain = Chain::start(auth_key, direction);
  for (int i = 0; i < sent; ++i) chain.send_key(0);
  ByteWriter w;
  w.u8(1);
  w.u8(direction == Direction::a2b ? 0 : 1);
  w.u8(0);
  w.raw(auth_key);
  w.u64(0);
  w.u64(0);
  w.u64(0);
  w.raw(chain.next_root.view());
  w.u32(1);
  const auto& link = chain.links.front();
  w.u32(link.send.ctr);
  w.u8(1);
  w.raw(link.send.next.view());
  w.u32(0);
  w.raw(link.recv.next.view());
  w.u32(0);
  return w.take();
}

TEST(SpqrBraid, StatesFromBeforeTheBraidUpgradeInPlace) {
  const auto auth = key_of(4);
  // Alice's old state has sent three "None" messages, which Bob never saw.
  crypto::Bytes alice = chain_only_state(auth, Direction::a2b, 3);
  Sent first = send(alice);
  EXPECT_EQ(decode_message(first.message).index, 4u);
  EXPECT_EQ(load_state(first.state).braid.phase, Phase::keys_sampled);
  Conversation c(3, first.state, initial_state(auth, Direction::b2a));
  Received got = recv(c.state(1), first.message);
  ASSERT_TRUE(got.key);
  EXPECT_EQ(to_hex(got.key->view()), to_hex(first.key.view()));
  c.state(1) = got.state;
  c.run(600, 10, 0.05, 3);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_GE(c.max_epoch(0), 3u);
  EXPECT_GE(c.max_epoch(1), 3u);
}

}  // namespace
}  // namespace tl::signal::spqr
