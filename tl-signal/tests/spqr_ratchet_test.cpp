// The public operations: keys agree across the two directions, version handling, failures
// leave nothing behind.

#include <gtest/gtest.h>

#include "spqr_test_util.hpp"
#include "tl/signal/spqr.hpp"

namespace tl::signal::spqr {
namespace {

using testing::to_hex;

// A fixed 32-byte authentication key, bytes 0x00 to 0x1f, so both parties start from the same
// secret.
crypto::Bytes auth_key() {
  crypto::Bytes key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

// Returns the SpqrError text that recv throws, or an empty string when recv accepts the message;
// value() throws if the hex itself is invalid.
std::string recv_error(crypto::ByteView state, const std::string& message_hex) {
  try {
    recv(state, crypto::hex_decode(message_hex).value());
  } catch (const SpqrError& e) {
    return e.what();
  }
  return "";
}

// Alice and Bob alternate for five rounds. On receipt, each side must derive the key the sender
// got from send, and the keys of the two directions must differ.
TEST(SpqrRatchet, KeysAgreeBothWays) {
  auto alice = initial_state(auth_key(), Direction::a2b);
  auto bob = initial_state(auth_key(), Direction::b2a);
  for (int round = 0; round < 5; ++round) {
    Sent a = send(alice);
    alice = a.state;
    Received at_bob = recv(bob, a.message);
    bob = at_bob.state;
    ASSERT_TRUE(at_bob.key);
    EXPECT_EQ(to_hex(at_bob.key->view()), to_hex(a.key.view()));
    Sent b = send(bob);
    bob = b.state;
    Received at_alice = recv(alice, b.message);
    alice = at_alice.state;
    ASSERT_TRUE(at_alice.key);
    EXPECT_EQ(to_hex(at_alice.key->view()), to_hex(b.key.view()));
    EXPECT_NE(to_hex(a.key.view()), to_hex(b.key.view()));
  }
}

TEST(SpqrRatchet, FirstKeysMatchTheChainVectors) {
  const auto v = testing::load_vectors("kdf_vectors.json");
  auto alice = initial_state(testing::unhex(v["auth_key"]), Direction::a2b);
  Sent first = send(alice);
  // The first byte of a message is its version, here 1.
  EXPECT_EQ(first.message.at(0), 1);
  EXPECT_EQ(to_hex(first.key.view()), v["epoch0_a2b_send_keys"][0]["key"]);
}

TEST(SpqrRatchet, VersionAndEpochHandling) {
  const auto bob = initial_state(auth_key(), Direction::b2a);
  const std::string p = "post-quantum ratchet error: ";
  struct Case {
    const char* name;
    std::string message;
    std::string error;
    bool key;
  };
  // Messages are hex of version, epoch, index and type; for example, "01010100" is version 1,
  // epoch 1, index 1, type none. An empty error means recv must succeed, and key says whether it
  // then yields a key.
  const Case cases[] = {
      {"empty field", "", p + "Minimum version", false},
      {"version 0", "00010100", p + "Minimum version", false},
      {"unknown version while negotiating", "02010100", "", true},
      {"epoch 1 index 0", "01010000", "", false},
      {"index 0 in a later epoch", "01020000", p + "epoch not in valid range: 2", false},
      {"epoch beyond ours", "01020100", p + "epoch not in valid range: 2", false},
      {"bad type", "01010107", p + "message decode failed", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    if (!tc.error.empty()) {
      EXPECT_EQ(recv_error(bob, tc.message), tc.error);
      continue;
    }
    Received r = recv(bob, crypto::hex_decode(tc.message).value());
    EXPECT_EQ(r.key.has_value(), tc.key);
  }
}

TEST(SpqrRatchet, UnknownVersionRefusedOnceNegotiated) {
  auto alice = initial_state(auth_key(), Direction::a2b);
  auto bob = initial_state(auth_key(), Direction::b2a);
  Sent a1 = send(alice);
  Sent a2 = send(a1.state);
  // A 0x02 message while negotiating takes its key from the chain and keeps negotiating.
  crypto::Bytes v2 = a1.message;
  v2[0] = 2;
  // The rewritten message is accepted and gives the same key as the genuine a1 would.
  Received r1 = recv(bob, v2);
  ASSERT_TRUE(r1.key);
  EXPECT_EQ(to_hex(r1.key->view()), to_hex(a1.key.view()));
  Received r2 = recv(r1.state, a2.message);
  // Bob's state after the genuine version-1 message a2 counts as negotiated, so the next message
  // rewritten to version 2 is refused.
  crypto::Bytes late = send(a2.state).message;
  late[0] = 2;
  EXPECT_EQ(recv_error(r2.state, to_hex(late)),
            "post-quantum ratchet error: Version mismatch after negotiation");
}

TEST(SpqrRatchet, CorruptStateIsRefused) {
  auto state = initial_state(auth_key(), Direction::a2b);
  // Four malformed states: empty, one stray byte, the valid state cut by its last byte, and the
  // valid state with one byte appended. Each must make both send and recv throw.
  const std::vector<crypto::Bytes> bad = {
      {},
      {0x7f},
      crypto::Bytes(state.begin(), state.end() - 1),
      [&] {
        auto s = state;
        s.push_back(0);
        return s;
      }(),
  };
  for (const auto& s : bad) {
    EXPECT_THROW(send(s), SpqrError);
    EXPECT_THROW(recv(s, crypto::hex_decode("01010100").value()), SpqrError);
  }
  // The authentication key must be 32 bytes; 31 is refused.
  EXPECT_THROW(initial_state(crypto::Bytes(31), Direction::a2b), SpqrError);
}

}  // namespace
}  // namespace tl::signal::spqr
