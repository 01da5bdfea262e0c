// The Double Ratchet between two of our devices: long runs with reordering, loss and
// duplicates; the forward-jump and skipped-key limits; and damaged messages, each of which
// must fail without changing the receiver's stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

#include "session/addresses.hpp"
#include "session/message.hpp"
#include "session/ratchet.hpp"
#include "session/record.hpp"
#include "session_fixture.hpp"

namespace tl::signal {
namespace {

using testing::Device;
using testing::text;

constexpr const char* kAliceUuid = "9d0652a3-dcc3-4d11-975f-74d61598733f";
constexpr const char* kBobUuid = "796abedb-ca4e-4f18-8803-1fde5b921f9f";

// Alice and Bob with a session both have used once in each direction.
struct Pair {
  Device alice{kAliceUuid, 1};
  Device bob{kBobUuid, 2};
  Pair() {
    alice.process(bob.bundle(), bob.address);
    EXPECT_EQ(bob.decrypt_from(alice, alice.encrypt_to(bob, text("hello"))), text("hello"));
    EXPECT_EQ(alice.decrypt_from(bob, bob.encrypt_to(alice, text("hi"))), text("hi"));
  }
};

// `count` messages from Alice to Bob, made on Alice's current state in memory (a fast path
// for long runs; Alice's stored record is not advanced).
std::vector<Ciphertext> burst(Pair& p, size_t count) {
  auto stored = p.alice.stores.load_session(p.bob.address);
  session::SessionRecord record = session::SessionRecord::deserialize(*stored);
  const auto addresses = session::encode_addresses(p.alice.address, p.bob.address);
  std::vector<Ciphertext> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(
        {MessageType::whisper,
         session::ratchet_encrypt(*record.current, text("n" + std::to_string(i)), addresses)});
  }
  return out;
}

// Runs `fn`, which must throw E, and checks that the device's stores did not change.
template <class E, class F>
void expect_failure_without_writes(Device& device, F&& fn) {
  const auto before = device.stores.contents();
  EXPECT_THROW(fn(), E);
  EXPECT_EQ(device.stores.contents(), before);
}

struct InFlight {
  Ciphertext message;
  crypto::Bytes plaintext;
  int age = 0;
};

// Messages in flight in both directions, delivered out of order with loss and duplicates.
TEST(SessionRatchet, LongInterleavedRunWithReorderingLossAndDuplicates) {
  Pair p;
  std::mt19937 rng(20260615);
  std::deque<InFlight> flight[2];  // 0: alice to bob, 1: bob to alice
  std::vector<InFlight> delivered[2];
  Device* senders[2] = {&p.alice, &p.bob};
  Device* receivers[2] = {&p.bob, &p.alice};
  int sent[2] = {0, 0};
  int received = 0;
  int dropped = 0;
  int duplicates = 0;

  auto deliver = [&](int dir, size_t at) {
    InFlight item = std::move(flight[dir][at]);
    flight[dir].erase(flight[dir].begin() + static_cast<std::ptrdiff_t>(at));
    if (rng() % 100 < 5) {
      ++dropped;
      return;
    }
    EXPECT_EQ(receivers[dir]->decrypt_from(*senders[dir], item.message), item.plaintext);
    ++received;
    delivered[dir].push_back(std::move(item));
  };

  while (sent[0] < 400 || sent[1] < 400) {
    const int dir = static_cast<int>(rng() % 2);
    const int burst = 1 + static_cast<int>(rng() % 25);
    for (auto& item : flight[dir]) ++item.age;
    for (int i = 0; i < burst; ++i) {
      crypto::Bytes plain =
          text("message " + std::to_string(dir) + "/" + std::to_string(sent[dir]++));
      flight[dir].push_back({senders[dir]->encrypt_to(*receivers[dir], plain), plain, 0});
    }
    // Anything three bursts old is delivered now; then a random number from a window of 50.
    for (size_t i = 0; i < flight[dir].size();) {
      if (flight[dir][i].age >= 3) {
        deliver(dir, i);
      } else {
        ++i;
      }
    }
    const size_t count = rng() % (flight[dir].size() + 1);
    for (size_t n = 0; n < count && !flight[dir].empty(); ++n) {
      deliver(dir, rng() % std::min<size_t>(50, flight[dir].size()));
    }
    // A duplicate of one of the last ten messages delivered (older ones may belong to chains
    // the receiver has dropped since, which is no duplicate).
    if (!delivered[dir].empty() && rng() % 100 < 25) {
      ++duplicates;
      const size_t recent = std::min<size_t>(10, delivered[dir].size());
      const InFlight& again = delivered[dir][delivered[dir].size() - 1 - rng() % recent];
      expect_failure_without_writes<DuplicateMessageError>(
          *receivers[dir], [&] { receivers[dir]->decrypt_from(*senders[dir], again.message); });
    }
  }
  for (int dir = 0; dir < 2; ++dir) {
    while (!flight[dir].empty()) deliver(dir, rng() % flight[dir].size());
  }
  EXPECT_GT(dropped, 20);
  EXPECT_GT(duplicates, 20);
  EXPECT_EQ(received + dropped, sent[0] + sent[1]);
}

TEST(SessionRatchet, ForwardJumpOf25000DecryptsAnd25001Fails) {
  Pair p;
  std::vector<Ciphertext> messages;
  for (int i = 0; i <= 25001; ++i) messages.push_back(p.alice.encrypt_to(p.bob, text("m")));
  EXPECT_EQ(p.bob.decrypt_from(p.alice, messages[0]), text("m"));
  expect_failure_without_writes<SignalError>(p.bob,
                                             [&] { p.bob.decrypt_from(p.alice, messages[25001]); });
  EXPECT_EQ(p.bob.decrypt_from(p.alice, messages[25000]), text("m"));
  EXPECT_EQ(p.bob.decrypt_from(p.alice, messages[25001]), text("m"));
  // Only the newest 2000 skipped keys are kept.
  EXPECT_EQ(p.bob.decrypt_from(p.alice, messages[23001]), text("m"));
  expect_failure_without_writes<DuplicateMessageError>(
      p.bob, [&] { p.bob.decrypt_from(p.alice, messages[22999]); });
}

TEST(SessionRatchet, MoreThan2000SkippedDropsTheOldestKeys) {
  Pair p;
  const std::vector<Ciphertext> messages = burst(p, 2102);
  EXPECT_EQ(p.bob.decrypt_from(p.alice, messages[0]), text("n0"));
  EXPECT_EQ(p.bob.decrypt_from(p.alice, messages[2101]), text("n2101"));
  // Keys of 1..100 were dropped; 101..2100 are kept.
  for (int i : {1, 50, 100}) {
    const auto before = p.bob.stores.contents();
    try {
      p.bob.decrypt_from(p.alice, messages[static_cast<size_t>(i)]);
      ADD_FAILURE() << i;
    } catch (const DuplicateMessageError& e) {
      EXPECT_EQ(std::string(e.what()), "message with old counter 2102 / " + std::to_string(i));
    }
    EXPECT_EQ(p.bob.stores.contents(), before);
  }
  for (int i : {2100, 101, 1000}) {
    EXPECT_EQ(p.bob.decrypt_from(p.alice, messages[static_cast<size_t>(i)]),
              text("n" + std::to_string(i)));
  }
}

TEST(SessionRatchet, DuplicateCarriesTheCounters) {
  Pair p;
  const Ciphertext m = p.alice.encrypt_to(p.bob, text("once"));
  EXPECT_EQ(p.bob.decrypt_from(p.alice, m), text("once"));
  try {
    p.bob.decrypt_from(p.alice, m);
    ADD_FAILURE();
  } catch (const DuplicateMessageError& e) {
    EXPECT_STREQ(e.what(), "message with old counter 1 / 0");
  }
}

// Every truncation and every single-bit change of a message fails and writes nothing; the
// untouched message still decrypts afterwards. Bytes in [skip_from, skip_to) are not changed
// (a pre-key message's registration id is not authenticated, as in every implementation).
void check_damage(Device& from, Device& to, const Ciphertext& message, size_t step,
                  size_t skip_from = 0, size_t skip_to = 0) {
  for (size_t length = 0; length < message.body.size(); length += step) {
    Ciphertext cut{message.type, crypto::Bytes(message.body.begin(),
                                               message.body.begin() + static_cast<long>(length))};
    expect_failure_without_writes<SignalError>(to, [&] { to.decrypt_from(from, cut); });
  }
  for (size_t at = 0; at < message.body.size(); at += step) {
    if (at >= skip_from && at < skip_to) continue;
    Ciphertext flipped = message;
    flipped.body[at] ^= static_cast<uint8_t>(0x80u >> (at % 8));
    SCOPED_TRACE(at);
    expect_failure_without_writes<SignalError>(to, [&] { to.decrypt_from(from, flipped); });
  }
  Ciphertext longer = message;
  longer.body.push_back(0);
  expect_failure_without_writes<SignalError>(to, [&] { to.decrypt_from(from, longer); });
}

TEST(SessionRatchet, DamagedSignalMessagesFailWithoutWrites) {
  Pair p;
  const Ciphertext m = p.alice.encrypt_to(p.bob, text("intact"));
  ASSERT_EQ(m.type, MessageType::whisper);
  check_damage(p.alice, p.bob, m, 1);
  EXPECT_EQ(p.bob.decrypt_from(p.alice, m), text("intact"));
}

TEST(SessionRatchet, DamagedPreKeyMessagesFailWithoutWrites) {
  Device alice(kAliceUuid, 1);
  Device bob(kBobUuid, 2);
  alice.process(bob.bundle(), bob.address);
  const Ciphertext m = alice.encrypt_to(bob, text("intact"));
  ASSERT_EQ(m.type, MessageType::pre_key);
  // The registration id field (tag and one or two bytes of value) follows the inner message.
  const crypto::Bytes& inner = session::parse_pre_key_signal_message(m.body).message.serialized;
  const auto at = std::search(m.body.begin(), m.body.end(), inner.begin(), inner.end());
  ASSERT_NE(at, m.body.end());
  const size_t registration = static_cast<size_t>(at - m.body.begin()) + inner.size();
  ASSERT_EQ(m.body[registration], 0x28);
  check_damage(alice, bob, m, 5, registration, registration + 3);
  EXPECT_EQ(bob.decrypt_from(alice, m), text("intact"));
}

TEST(SessionRatchet, MessageOfTheWrongKindFails) {
  Pair p;
  const Ciphertext m = p.alice.encrypt_to(p.bob, text("x"));
  Ciphertext as_pre_key{MessageType::pre_key, m.body};
  expect_failure_without_writes<SignalError>(p.bob,
                                             [&] { p.bob.decrypt_from(p.alice, as_pre_key); });
  EXPECT_EQ(p.bob.decrypt_from(p.alice, m), text("x"));
}

TEST(SessionRatchet, AddressesForAnotherDeviceFailLikeABadMac) {
  Device alice(kAliceUuid, 1);
  Device bob(kBobUuid, 2);
  alice.process(bob.bundle(), bob.address);
  const Ciphertext m = alice.encrypt_to(bob, text("routed"));
  const ProtocolAddress elsewhere = ProtocolAddress::make(kBobUuid, 3);
  const auto before = bob.stores.contents();
  try {
    decrypt_pre_key_message(m.body, alice.address, elsewhere, bob.stores, bob.stores, bob.stores,
                            bob.stores, bob.stores);
    ADD_FAILURE();
  } catch (const SignalError& e) {
    EXPECT_STREQ(e.what(), "invalid PreKey message: decryption failed");
  }
  EXPECT_EQ(bob.stores.contents(), before);
  EXPECT_EQ(bob.decrypt_from(alice, m), text("routed"));

  const Ciphertext answer = bob.encrypt_to(alice, text("back"));
  const auto alice_before = alice.stores.contents();
  try {
    decrypt_signal_message(answer.body, bob.address, ProtocolAddress::make(kAliceUuid, 9),
                           alice.stores, alice.stores);
    ADD_FAILURE();
  } catch (const SignalError& e) {
    EXPECT_STREQ(e.what(), "invalid Whisper message: decryption failed");
  }
  EXPECT_EQ(alice.stores.contents(), alice_before);
  EXPECT_EQ(alice.decrypt_from(bob, answer), text("back"));
}

TEST(SessionRatchet, MessageFromAnotherSessionFails) {
  Pair first;
  Pair second;
  const Ciphertext m = first.alice.encrypt_to(first.bob, text("x"));
  expect_failure_without_writes<SignalError>(second.bob,
                                             [&] { second.bob.decrypt_from(second.alice, m); });
}

}  // namespace
}  // namespace tl::signal
