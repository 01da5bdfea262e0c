/*
 * Checks the pq_ratchet wire format. decode_message runs on a table of hex inputs covering varint
 * limits, truncation and trailing bytes, and its error text is checked. encode_message must
 * produce minimal varints that decode back to the same fields. A message reads as a version byte,
 * a varint epoch, a varint index and a type byte. Chunk types follow this with a varint chunk
 * index and 32 data bytes.
 */
#include <gtest/gtest.h>

#include "spqr/wire.hpp"
#include "spqr_test_util.hpp"
#include "tl/signal/spqr.hpp"

namespace tl::signal::spqr {
namespace {

using testing::to_hex;

// Gives 64 hex digits, all the low nibble of fill, which is 32 bytes of chunk data; fill 7 gives
// "7777…".
std::string chunk_hex(uint8_t fill) {
  return std::string(64, "0123456789abcdef"[fill & 15]);
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  bool ok;
  uint64_t epoch = 0;
  uint32_t index = 0;
  MsgType type = MsgType::none;
  // -1 means the message must carry no chunk; failing cases leave every expected field at its
  // default.
  int chunk_index = -1;
};

TEST(SpqrWire, DecodesByTheWireRules) {
  const std::string c = chunk_hex(7);
  // Epoch "8100" is 1 written in two bytes and is accepted. Nine 0xff bytes then 01 is UINT64_MAX,
  // but a tenth byte of 02 would need bit 64 and is refused, as is an eleventh byte. Index
  // "8080808010" is 2^32 and is refused. Chunk index "ffff03" is 65535 and accepted, while
  // "808004" is 65536 and refused.
  const DecodeCase cases[] = {
      {"hdr chunk", "0101010100" + c, true, 1, 1, MsgType::hdr, 0},
      {"none", "01010100", true, 1, 1, MsgType::none},
      {"ct1 chunk", "0101030500" + c, true, 1, 3, MsgType::ct1, 0},
      {"ct1 ack", "01020904", true, 2, 9, MsgType::ct1_ack},
      {"non-minimal epoch", "0181000100", true, 1, 1, MsgType::none},
      {"trailing bytes ignored", "01010100ffffff", true, 1, 1, MsgType::none},
      {"trailing after chunk", "0101010600" + c + "00", true, 1, 1, MsgType::ct2, 0},
      {"chunk index 65535", "01010102ffff03" + c, true, 1, 1, MsgType::ek, 65535},
      {"chunk index 65536", "0101010280800400" + c, false},
      {"ten-byte epoch", "01ffffffffffffffffff010100", true, UINT64_MAX, 1, MsgType::none},
      {"ten-byte varint over 64 bits", "01ffffffffffffffffff020100", false},
      {"eleven-byte varint", "0181808080808080808080000100", false},
      {"index over 32 bits", "01018080808010 00", false},
      {"index 2^32-1", "0101ffffffff0f00", true, 1, UINT32_MAX, MsgType::none},
      {"epoch zero", "01000100", false},
      {"type 7", "01010107", false},
      {"missing type", "010101", false},
      {"truncated chunk", "0101010100" + c.substr(0, 62), false},
      {"missing chunk index", "01010101", false},
      {"only version", "01", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::string text = tc.bytes;
    // Spaces are there only for readability in the table and are stripped before hex decoding.
    std::erase(text, ' ');
    const auto bytes = crypto::hex_decode(text).value();
    if (!tc.ok) {
      EXPECT_THROW(decode_message(bytes), SpqrError);
      continue;
    }
    const WireMessage m = decode_message(bytes);
    EXPECT_EQ(m.epoch, tc.epoch);
    EXPECT_EQ(m.index, tc.index);
    EXPECT_EQ(m.type, tc.type);
    ASSERT_EQ(m.chunk.has_value(), tc.chunk_index >= 0);
    if (m.chunk) {
      EXPECT_EQ(m.chunk->index, tc.chunk_index);
    }
  }
}

TEST(SpqrWire, DecodeErrorText) {
  try {
    decode_message(crypto::hex_decode("01000100").value());
    FAIL();
  } catch (const SpqrError& e) {
    EXPECT_STREQ(e.what(), "post-quantum ratchet error: message decode failed");
  }
}

TEST(SpqrWire, EncodesMinimalVarintsAndRoundTrips) {
  WireMessage m;
  m.epoch = 300;
  m.index = 128;
  m.type = MsgType::ek_ct1_ack;
  Chunk chunk;
  chunk.index = 200;
  chunk.data.fill(0x5a);
  m.chunk = chunk;
  const auto bytes = encode_message(m);
  // 300 encodes as ac 02 and 128 as 80 01, low seven bits first, and chunk index 200 as c8 01.
  // With the version and type bytes, that makes an 8-byte header before the 32 data bytes.
  EXPECT_EQ(to_hex(bytes).substr(0, 16), "01ac02800103c801");
  EXPECT_EQ(bytes.size(), 8u + 32u);
  const auto back = decode_message(bytes);
  EXPECT_EQ(back.epoch, 300u);
  EXPECT_EQ(back.index, 128u);
  EXPECT_EQ(back.type, MsgType::ek_ct1_ack);
  ASSERT_TRUE(back.chunk);
  EXPECT_EQ(back.chunk->index, 200);
  EXPECT_EQ(back.chunk->data, chunk.data);

  WireMessage none;
  none.epoch = 1;
  none.index = 1;
  // With no chunk only four bytes remain: version, epoch, index and type 00.
  EXPECT_EQ(to_hex(encode_message(none)), "01010100");
}

}  // namespace
}  // namespace tl::signal::spqr
