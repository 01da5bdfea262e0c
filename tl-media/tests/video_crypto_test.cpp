/*
 * Exercises VideoCrypto end to end: an instance built from a call key on one side seals, and
 * another with the same key on the other side opens. Frames are split into fragments, each under a
 * header of a version byte, the 16-byte session id and nine bytes that begin with the counter and
 * end with a flag byte, while acks and asks are single packets. Each successful seal takes the
 * next counter. The free functions retire, is_retired and retired_id form a registry keyed by call
 * key and session id that outlives any instance, so a restart or a dropped receiver makes later
 * receivers refuse the old session.
 */
#include "tl/media/video_crypto.hpp"

#include <gtest/gtest.h>

#include "tl/crypto/hash.hpp"
#include "tl/crypto/random.hpp"
#include "tl/media/call_crypto.hpp"

namespace tl::media {
namespace {

using crypto::Bytes;

// A random 32-byte call key per test, so registry entries made under one test's key do not match
// another's.
Bytes fresh_key() {
  Bytes k(32);
  crypto::random_bytes(k);
  return k;
}

TEST(VideoCrypto, FrameSizesGiveTheRightFragments) {
  const Bytes key = fresh_key();
  VideoCrypto sender(key, kSideCaller);
  VideoCrypto receiver(key, kSideCallee);
  struct Case {
    size_t size;
    size_t fragments;
    size_t last_plain;
  };
  // A fragment carries at most 61440 plaintext bytes: 61441 needs two with 1 byte in the last, and
  // 8388608, the largest accepted frame, needs 137 with 8388608 - 136 * 61440 = 32768 bytes in the
  // last.
  const Case cases[] = {
      {1, 1, 1}, {61440, 1, 61440}, {61441, 2, 1}, {8388608, 137, 8388608 - 136 * 61440}};
  uint32_t expected_counter = 0;
  for (const auto& c : cases) {
    Bytes frame(c.size);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
    const auto sealed = sender.seal_frame(true, frame);
    ASSERT_TRUE(sealed) << c.size;
    // A frame takes one counter however many fragments it has, so the 137-fragment frame advances
    // it by one.
    EXPECT_EQ(sealed->first, expected_counter++);
    ASSERT_EQ(sealed->second.size(), c.fragments);
    // Each packet is the header, that fragment's plaintext and a 16-byte tag.
    EXPECT_EQ(sealed->second.back().size(), kVideoHeaderSize + c.last_plain + 16);
    Bytes joined;
    for (size_t i = 0; i < sealed->second.size(); ++i) {
      // The receiver returns each fragment decrypted, with its index and count; joining them is
      // left to the caller.
      const auto r = receiver.open(sealed->second[i]);
      ASSERT_TRUE(r) << c.size << " fragment " << i;
      EXPECT_EQ(r->kind, Received::Kind::Fragment);
      EXPECT_EQ(r->index, i);
      EXPECT_EQ(r->count, c.fragments);
      EXPECT_TRUE(r->key_frame);
      EXPECT_FALSE(r->restarted);
      joined.insert(joined.end(), r->data.begin(), r->data.end());
    }
    EXPECT_EQ(joined, frame);
  }
  // One byte over 8388608 and an empty frame are both refused.
  EXPECT_FALSE(sender.seal_frame(false, Bytes(8388609)));
  EXPECT_FALSE(sender.seal_frame(false, {}));
  EXPECT_EQ(sender.send_counter(), expected_counter);  // refused frames take no counter
}

TEST(VideoCrypto, HeaderLayout) {
  const Bytes key = fresh_key();
  VideoCrypto sender(key, kSideCallee);
  // First seal of a callee-side sender: counter 0, not a key frame.
  const auto sealed = sender.seal_frame(false, Bytes(10, 1));
  const auto& p = sealed->second.at(0);
  // Byte 0 is the format version and bytes 1 to 16 the session id.
  EXPECT_EQ(p[0], 3);
  EXPECT_TRUE(std::equal(sender.session_id().begin(), sender.session_id().end(), p.begin() + 1));
  // Bytes 17 to 20 hold the counter big-endian and byte 25 the flags, 0 here. The ack and ask
  // below show counters 1 and 2 with flags 0x40 and 0x80, while bytes 21 to 24 stay the same for
  // this sender.
  EXPECT_EQ(Bytes(p.begin() + 17, p.begin() + 26), (Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0}));
  const auto ack = *sender.seal_ack(0x01020304);
  EXPECT_EQ(Bytes(ack.begin() + 17, ack.begin() + 26), (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 0x40}));
  // An ack body is the four-byte acknowledged counter, followed by the 16-byte tag.
  EXPECT_EQ(ack.size(), 26u + 4 + 16);
  const auto ask = *sender.seal_ask();
  EXPECT_EQ(Bytes(ask.begin() + 17, ask.begin() + 26), (Bytes{0, 0, 0, 2, 0, 0, 0, 1, 0x80}));
  // An ask carries no body, and its size equals the library's minimum packet size.
  EXPECT_EQ(ask.size(), kVideoMinPacket);
}

TEST(VideoCrypto, AcksAndAsksAreNotAcceptedTwice) {
  const Bytes key = fresh_key();
  VideoCrypto sender(key, kSideCaller);
  VideoCrypto receiver(key, kSideCallee);
  // Counters 0 to 3 in sealing order: ack, ask, frame, ack.
  const auto ack1 = *sender.seal_ack(77);
  const auto ask1 = *sender.seal_ask();
  const auto frame = sender.seal_frame(true, Bytes(100, 5))->second.at(0);
  const auto ack2 = *sender.seal_ack(78);
  auto r = receiver.open(ack1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Received::Kind::Ack);
  EXPECT_EQ(r->acked, 77u);
  // A second open of the same ack or ask is refused, while a repeated frame fragment still opens.
  EXPECT_FALSE(receiver.open(ack1));
  ASSERT_TRUE(receiver.open(ask1));
  EXPECT_EQ(receiver.open(ask1), std::nullopt);
  EXPECT_TRUE(receiver.open(frame));
  EXPECT_TRUE(receiver.open(frame));  // fragments are the reassembler's business
  r = receiver.open(ack2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->acked, 78u);
  EXPECT_FALSE(receiver.open(ack2));
}

TEST(VideoCrypto, PreviousSessionIsRetiredOnRestart) {
  const Bytes key = fresh_key();
  VideoCrypto receiver(key, kSideCallee);
  // Held by unique_ptr so the first sender can be destroyed partway through.
  auto first = std::make_unique<VideoCrypto>(key, kSideCaller);
  const auto old_a = first->seal_frame(true, Bytes(50, 1))->second.at(0);
  const auto old_b = first->seal_frame(false, Bytes(50, 2))->second.at(0);
  const SessionId old_id = first->session_id();
  ASSERT_TRUE(receiver.open(old_a));
  first.reset();  // the sender drops its own session: that does not retire it

  VideoCrypto second(key, kSideCaller);
  // A packet from the same side under a new session id sets restarted and retires the old id in
  // the shared registry.
  const auto r = receiver.open(second.seal_frame(true, Bytes(50, 3))->second.at(0));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->restarted);
  EXPECT_TRUE(is_retired(key, old_id));
  // old_b was never opened, yet it is refused once its session is retired.
  EXPECT_FALSE(receiver.open(old_b));
  // A new receiver of the same call refuses the retired session too.
  VideoCrypto later(key, kSideCallee);
  EXPECT_FALSE(later.open(old_a));
  // Another call key makes another id.
  EXPECT_FALSE(is_retired(fresh_key(), old_id));
}

TEST(VideoCrypto, DroppingRetiresTheOtherPersonsSession) {
  const Bytes key = fresh_key();
  VideoCrypto sender(key, kSideCaller);
  const auto packet = sender.seal_frame(true, Bytes(9, 9))->second.at(0);
  {
    // Destroying this receiver retires the session it accepted, so the fresh receiver below
    // refuses the same packet.
    VideoCrypto receiver(key, kSideCallee);
    ASSERT_TRUE(receiver.open(packet));
  }
  EXPECT_TRUE(is_retired(key, sender.session_id()));
  VideoCrypto receiver(key, kSideCallee);
  EXPECT_FALSE(receiver.open(packet));
}

TEST(VideoCrypto, TamperingAndWrongRoleFailAuthentication) {
  const Bytes key = fresh_key();
  VideoCrypto sender(key, kSideCaller);
  VideoCrypto receiver(key, kSideCallee);
  VideoCrypto same_role(key, kSideCaller);
  const auto packet = sender.seal_frame(false, Bytes(64, 4))->second.at(0);
  Bytes flags = packet;
  // The flag byte is authenticated: changing it alone makes open fail.
  flags[25] = 0x01;  // claims a key frame
  EXPECT_FALSE(receiver.open(flags));
  Bytes body = packet;
  body.back() ^= 0x80;
  EXPECT_FALSE(receiver.open(body));
  Bytes version = packet;
  version[0] = 2;
  EXPECT_FALSE(receiver.open(version));
  // 41 bytes is shorter than the 26-byte header plus the 16-byte tag.
  EXPECT_FALSE(receiver.open(crypto::ByteView(packet).first(41)));
  // A receiver on the sender's own side cannot open its packets.
  EXPECT_FALSE(same_role.open(packet));
  // The failed opens above leave the receiver able to accept the genuine packet.
  EXPECT_TRUE(receiver.open(packet));
}

TEST(VideoCrypto, CounterExhaustionSealsNothing) {
  const Bytes key = fresh_key();
  VideoCrypto sender(key, kSideCaller);
  // From 0xFFFFFFFE one more seal succeeds; after it every kind of seal is refused, so 0xFFFFFFFF
  // is never sealed.
  sender.skip_to_counter_for_testing(0xFFFFFFFE);
  EXPECT_TRUE(sender.seal_ask());
  EXPECT_FALSE(sender.seal_ask());
  EXPECT_FALSE(sender.seal_ack(1));
  EXPECT_FALSE(sender.seal_frame(true, Bytes(1, 1)));
}

TEST(RetiredList, IdsAndCapacity) {
  const Bytes key = fresh_key();
  // The retired id is SHA-256 over the 31-byte label, the 32-byte key and the 16-byte session id:
  // 31 + 32 + 16 = 79 bytes.
  SessionId id{};
  id[0] = 0xAA;
  Bytes input(crypto::as_bytes("tessaline video retired session").begin(),
              crypto::as_bytes("tessaline video retired session").end());
  input.insert(input.end(), key.begin(), key.end());
  input.insert(input.end(), id.begin(), id.end());
  ASSERT_EQ(input.size(), 79u);
  EXPECT_EQ(retired_id(key, id), crypto::sha256(input));

  // Distinct session ids carrying n big-endian in their last four bytes.
  auto nth = [](uint32_t n) {
    SessionId s{};
    s[12] = static_cast<uint8_t>(n >> 24);
    s[13] = static_cast<uint8_t>(n >> 16);
    s[14] = static_cast<uint8_t>(n >> 8);
    s[15] = static_cast<uint8_t>(n);
    return s;
  };
  // Fills the list for this key exactly to capacity.
  for (uint32_t n = 0; n < kRetiredCapacity; ++n) retire(key, nth(n));
  retire(key, nth(5));  // already there: no duplicate, nothing dropped
  EXPECT_TRUE(is_retired(key, nth(0)));
  // One entry past capacity drops the oldest, nth(0), and keeps nth(1) and the new one.
  retire(key, nth(kRetiredCapacity));
  EXPECT_FALSE(is_retired(key, nth(0)));
  EXPECT_TRUE(is_retired(key, nth(1)));
  EXPECT_TRUE(is_retired(key, nth(kRetiredCapacity)));
}

}  // namespace
}  // namespace tl::media
