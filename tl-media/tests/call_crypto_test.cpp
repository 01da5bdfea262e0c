/*
 * Tests the call packet sealing, where a caller-side and a callee-side CallCrypto share one
 * 32-byte key. Each packet is a five-byte header followed by the AES-256-GCM ciphertext and tag.
 * The expected bytes are rebuilt by calling the library's AES-GCM directly, so the layout is
 * checked byte for byte. The other tests cover the accepted length range, tampering, a foreign
 * key, the sender's own side, and what happens once the send counter is used up.
 */
#include "tl/media/call_crypto.hpp"

#include <gtest/gtest.h>

#include "tl/crypto/aes_gcm.hpp"

namespace tl::media {
namespace {

using crypto::Bytes;

const Bytes kKey(32, 0x42);

TEST(CallCrypto, PacketLayoutAndRoundTrip) {
  CallCrypto caller(kKey, kSideCaller);
  CallCrypto callee(kKey, kSideCallee);
  const Bytes opus = {1, 2, 3, 4, 5, 6, 7};
  for (uint32_t c = 0; c < 3; ++c) {
    const auto packet = caller.seal(opus);
    ASSERT_TRUE(packet);
    // The size is the 5 header bytes, plus the payload, plus the 16-byte GCM tag: 28 bytes for
    // this 7-byte payload.
    ASSERT_EQ(packet->size(), 5 + opus.size() + 16);
    // Built by hand: header 01 || counter; nonce 01 || seven zeros || counter.
    const Bytes header = {1, 0, 0, 0, static_cast<uint8_t>(c)};
    // Since c stays below 3, only the last byte of the header and of the nonce changes between
    // rounds.
    const Bytes nonce = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(c)};
    Bytes expected = header;
    // The header is passed as associated data, so it is authenticated but stays in the clear.
    const auto sealed = crypto::aes256gcm_seal(kKey, nonce, opus, header);
    expected.insert(expected.end(), sealed.begin(), sealed.end());
    EXPECT_EQ(*packet, expected);
    const auto opened = callee.open(*packet);
    ASSERT_TRUE(opened);
    // The counter starts at 0 and rises by one with each seal.
    EXPECT_EQ(opened->counter, c);
    EXPECT_EQ(opened->payload, opus);
    // The sender's own side cannot open it: the nonce carries the sender's side.
    EXPECT_FALSE(caller.open(*packet));
  }
}

TEST(CallCrypto, LengthsOutsideTwentyOneTo1400AreRejected) {
  CallCrypto caller(kKey, kSideCaller);
  CallCrypto callee(kKey, kSideCallee);
  struct Case {
    size_t opus_len;
    bool accepted;
  };
  // Packet length = 5 + opus + 16.
  for (const auto& c : {Case{0, true}, Case{1379, true}, Case{1380, false}, Case{2000, false}}) {
    const auto packet = caller.seal(Bytes(c.opus_len, 7));
    ASSERT_TRUE(packet);
    // Only open enforces the 21 to 1400 byte range. Seal still succeeds for a 1380-byte payload,
    // but its 1401-byte packet is refused by the receiver.
    EXPECT_EQ(callee.open(*packet).has_value(), c.accepted) << packet->size();
  }
  const auto packet = caller.seal(Bytes(10, 7));
  ASSERT_TRUE(packet);
  // Twenty bytes of a real packet is one under the minimum, so it is refused just like an empty
  // packet.
  EXPECT_FALSE(callee.open(crypto::ByteView(*packet).first(20)));
  EXPECT_FALSE(callee.open({}));
}

TEST(CallCrypto, TamperedOrForeignPacketsAreRejected) {
  CallCrypto caller(kKey, kSideCaller);
  CallCrypto callee(kKey, kSideCallee);
  const auto packet = *caller.seal(Bytes(40, 9));
  // Stepping by 7 over the 61-byte packet hits the header (byte 0), the ciphertext, and the tag
  // (bytes 49 and 56).
  for (size_t i = 0; i < packet.size(); i += 7) {
    Bytes bad = packet;
    bad[i] ^= 0x01;
    EXPECT_FALSE(callee.open(bad)) << "byte " << i;
  }
  CallCrypto stranger(Bytes(32, 0x43), kSideCallee);
  EXPECT_FALSE(stranger.open(packet));
  EXPECT_TRUE(callee.open(packet));
  // A key shorter than 32 bytes throws at construction.
  EXPECT_THROW(CallCrypto(Bytes(31, 0), kSideCaller), std::invalid_argument);
}

TEST(CallCrypto, StopsWhenTheCounterIsUsedUp) {
  CallCrypto caller(kKey, kSideCaller);
  CallCrypto callee(kKey, kSideCallee);
  // The next seal uses 0xFFFFFFFE. After that, seal refuses every time and the counter stays at
  // 0xFFFFFFFF instead of wrapping.
  caller.skip_to_counter_for_testing(0xFFFFFFFE);
  const auto last = caller.seal(Bytes(3, 1));
  ASSERT_TRUE(last);
  EXPECT_EQ(callee.open(*last)->counter, 0xFFFFFFFEu);
  EXPECT_FALSE(caller.seal(Bytes(3, 1)));
  EXPECT_FALSE(caller.seal(Bytes(3, 1)));
  EXPECT_EQ(caller.send_counter(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace tl::media
