/*
 * Tests the symmetric chain of the post-quantum ratchet against vectors and at its limits. Start
 * derives a next root and one link whose send and receive seeds mirror the peer's; send_key and
 * recv_key hand out numbered keys per epoch, and add_epoch appends a link derived from an epoch
 * secret. SkippedKeys holds the keys of indices that were passed over. The receive tests cover the
 * jump limit, trimming of old skipped keys, replays and epoch bounds.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "spqr/chain.hpp"
#include "spqr_test_util.hpp"

namespace tl::signal::spqr {
namespace {

using testing::to_hex;

class SpqrChain : public ::testing::Test {
 protected:
  // Each test gets its own copy of the vectors and the auth key from the fixture.
  nlohmann::json v = testing::load_vectors("kdf_vectors.json");
  crypto::Bytes auth_key = testing::unhex(v["auth_key"]);
};

TEST_F(SpqrChain, StartMatchesVectors) {
  for (Direction dir : {Direction::a2b, Direction::b2a}) {
    Chain chain = Chain::start(auth_key, dir);
    EXPECT_EQ(to_hex(chain.next_root.view()), v["chain_start"]["next_root"]);
    const auto& link = chain.links.front();
    const bool a2b = dir == Direction::a2b;
    // A link's send seed for one direction is the other direction's receive seed, which is how
    // Alice's send keys match Bob's receive keys.
    EXPECT_EQ(to_hex(link.send.next.view()), v["chain_start"][a2b ? "a2b_seed" : "b2a_seed"]);
    EXPECT_EQ(to_hex(link.recv.next.view()), v["chain_start"][a2b ? "b2a_seed" : "a2b_seed"]);
  }
}

TEST_F(SpqrChain, SendAndReceiveKeysMatchVectors) {
  Chain alice = Chain::start(auth_key, Direction::a2b);
  Chain bob = Chain::start(auth_key, Direction::b2a);
  for (const auto& expected : v["epoch0_a2b_send_keys"]) {
    auto [index, key] = alice.send_key(0);
    EXPECT_EQ(index, expected["index"].get<uint32_t>());
    EXPECT_EQ(to_hex(key.view()), expected["key"]);
  }
  for (const auto& expected : v["epoch0_b2a_send_keys"]) {
    auto [index, key] = bob.send_key(0);
    EXPECT_EQ(index, expected["index"].get<uint32_t>());
    EXPECT_EQ(to_hex(key.view()), expected["key"]);
  }
  // Received in reverse order: the skipped keys are kept and handed out once.
  const auto& a2b = v["epoch0_a2b_send_keys"];
  // Counts down from the last vector entry to zero; the post-decrement keeps the unsigned i from
  // wrapping.
  for (size_t i = a2b.size(); i-- > 0;) {
    EXPECT_EQ(to_hex(bob.recv_key(0, a2b[i]["index"].get<uint32_t>()).view()), a2b[i]["key"]);
  }
  // Index 2 was already handed out in the loop above, so asking for it again throws.
  EXPECT_THROW(bob.recv_key(0, 2), SpqrError);
}

TEST_F(SpqrChain, AddEpochMatchesVectors) {
  const auto& add = v["add_epoch"];
  Chain alice = Chain::start(auth_key, Direction::a2b);
  alice.add_epoch(add["epoch"].get<uint64_t>(), testing::unhex(add["epoch_secret"]));
  EXPECT_EQ(to_hex(alice.next_root.view()), add["next_root"]);
  EXPECT_EQ(to_hex(alice.links.back().send.next.view()), add["a2b_seed"]);
  EXPECT_EQ(to_hex(alice.links.back().recv.next.view()), add["b2a_seed"]);
  for (const auto& expected : add["epoch1_a2b_send_keys"]) {
    auto [index, key] = alice.send_key(1);
    EXPECT_EQ(index, expected["index"].get<uint32_t>());
    EXPECT_EQ(to_hex(key.view()), expected["key"]);
  }
  // After epoch 1, adding epoch 3 would skip epoch 2, so it is refused.
  EXPECT_THROW(alice.add_epoch(3, testing::unhex(add["epoch_secret"])), SpqrError);
}

std::string error_of(Chain& chain, uint64_t epoch, uint32_t at) {
  try {
    chain.recv_key(epoch, at);
  } catch (const SpqrError& e) {
    return e.what();
  }
  return "";
}

TEST_F(SpqrChain, ReceiveBoundaries) {
  struct Case {
    const char* name;
    std::vector<uint32_t> first;  // received before
    uint32_t at;
    std::string error;  // empty: a key
  };
  const std::string p = "post-quantum ratchet error: ";
  // Worked limits: going from index 1 to 25002 is a jump of 25001, one past the 25000 allowed from
  // zero. A key is kept only up to 2000 below the newest index, so after 2002 index 2 remains and
  // after 2003 it is trimmed. After 3000, indices 1000 to 2999 remain. Index 0 counts as already
  // requested.
  const Case cases[] = {
      {"jump of exactly 25000", {}, 25000, ""},
      {"jump of 25001", {1}, 25002, p + "Key jump: 1 - 25002"},
      {"skipped 2000 back", {2002}, 2, ""},
      {"skipped 2001 back", {2003}, 2, p + "Key trimmed: 2"},
      {"same key twice", {5}, 5, p + "Key already requested: 5"},
      {"skipped key used", {3, 5}, 3, p + "Key already requested: 3"},
      {"skipped after a long jump", {3000}, 999, p + "Key trimmed: 999"},
      {"kept after a long jump", {3000}, 1000, ""},
      {"dropped by a jump over 2000", {10, 2100}, 5, p + "Key trimmed: 5"},
      {"index zero", {}, 0, p + "Key already requested: 0"},
      {"kept across two jumps of 2000", {2000, 4000}, 2001, ""},
      {"trimmed across two jumps of 2000", {2000, 4000}, 1999, p + "Key trimmed: 1999"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Chain bob = Chain::start(auth_key, Direction::b2a);
    for (uint32_t at : tc.first) bob.recv_key(0, at);
    EXPECT_EQ(error_of(bob, 0, tc.at), tc.error);
  }
}

TEST_F(SpqrChain, SkippedKeyStoreIsBoundedAfterRepeatedJumps) {
  Chain bob = Chain::start(auth_key, Direction::b2a);
  for (uint32_t at = 2000; at <= 12000; at += 2000) bob.recv_key(0, at);
  const auto& skipped = bob.links.front().skipped;
  // After six jumps of 2000, the store stays within a tenth over kMaxOutOfOrder, sorted, with its
  // oldest index within kMaxOutOfOrder of 11999, the last index skipped.
  EXPECT_LE(skipped.size(), kMaxOutOfOrder + kMaxOutOfOrder / 10 + 1);
  EXPECT_TRUE(std::is_sorted(skipped.indices().begin(), skipped.indices().end()));
  EXPECT_GE(skipped.indices().front() + kMaxOutOfOrder, 12000u - 1);
}

TEST(SpqrSkippedKeys, TakeAndDropKeepKeysWithTheirIndices) {
  SkippedKeys keys;
  // Keys sit at indices 3, 6, ..., 900, and the key at index 3i is filled with byte i.
  for (uint32_t i = 1; i <= 300; ++i)
    keys.append(3 * i, crypto::Bytes(kKeySize, static_cast<uint8_t>(i)));
  EXPECT_EQ(keys.size(), 300u);
  EXPECT_FALSE(keys.take(4).has_value());
  const auto k = keys.take(150);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(to_hex(k->view()), to_hex(crypto::Bytes(kKeySize, 50)));
  EXPECT_FALSE(keys.take(150).has_value());
  keys.drop_below(600);  // indices 3..597: 199 entries minus the one taken
  EXPECT_EQ(keys.size(), 101u);
  EXPECT_EQ(keys.indices().front(), 600u);
  // The first remaining entry, index 600, holds byte 200; index 900 holds byte 300, stored as 300
  // - 256 = 44.
  EXPECT_EQ(to_hex(keys.key_at(0)), to_hex(crypto::Bytes(kKeySize, 200)));
  EXPECT_EQ(to_hex(keys.take(900)->view()), to_hex(crypto::Bytes(kKeySize, 44)));
  keys.clear();
  EXPECT_TRUE(keys.empty());
}

TEST_F(SpqrChain, OutOfOrderKeysEqualInOrderKeys) {
  Chain alice = Chain::start(auth_key, Direction::a2b);
  Chain bob = Chain::start(auth_key, Direction::b2a);
  std::vector<std::string> sent;
  // Send indices start at 1, so sent[i] belongs to index i + 1.
  for (int i = 0; i < 60; ++i) sent.push_back(to_hex(alice.send_key(0).second.view()));
  // Deliver in a scrambled order: each window of 7 reversed.
  for (uint32_t base = 0; base < 60; base += 7) {
    // Each window of 7 is delivered newest first, for example indices 7 down to 1, then 14 down to
    // 8; the last window holds only 60 down to 57.
    for (uint32_t i = std::min<uint32_t>(base + 7, 60); i-- > base;) {
      EXPECT_EQ(to_hex(bob.recv_key(0, i + 1).view()), sent[i]);
    }
  }
}

TEST_F(SpqrChain, SendingInANewEpochKeepsOneOlderLink) {
  Chain alice = Chain::start(auth_key, Direction::a2b);
  Chain bob = Chain::start(auth_key, Direction::b2a);
  crypto::Bytes secret(32, 0x11);
  for (uint64_t e = 1; e <= 3; ++e) {
    // The epoch secrets differ only in the first byte, and both sides add epochs 1 to 3 in order.
    secret[0] = static_cast<uint8_t>(e);
    alice.add_epoch(e, secret);
    bob.add_epoch(e, secret);
  }
  const auto late = alice.send_key(1);  // alice's link 1, before she moves on
  bob.send_key(3);                      // bob now sends with link 3: keeps link 2 only
  // first_epoch is the oldest link still kept: link 1 is gone, so its late key is refused with an
  // epoch range error, while link 2 still receives.
  EXPECT_EQ(bob.first_epoch, 2u);
  EXPECT_EQ(error_of(bob, 1, late.first),
            "post-quantum ratchet error: epoch not in valid range: 1");
  const auto a2 = alice.send_key(2);
  EXPECT_EQ(to_hex(bob.recv_key(2, a2.first).view()), to_hex(a2.second.view()));
  EXPECT_THROW(bob.send_key(2), SpqrError);  // sending epochs never go back
  // A receive for epoch 4, which was never added, throws.
  EXPECT_THROW(bob.recv_key(4, 1), SpqrError);
}

}  // namespace
}  // namespace tl::signal::spqr
