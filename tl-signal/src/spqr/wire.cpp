/*
 * Encodes and decodes the post-quantum ratchet field of a message: a version byte, varint epoch
 * and index, a type byte and, for chunk-carrying types, a varint chunk index and 32 chunk bytes.
 * decode_message and decode_epoch_index both start at offset 1, past the version byte, and share
 * read_epoch_index. encode_message writes the same fields in the same order through write_varint.
 */
#include "spqr/wire.hpp"

#include <algorithm>
#include <limits>

#include "spqr/fail.hpp"

namespace tl::signal::spqr {

// Only none and ct1_ack go without a chunk; every other type up to ct2 carries one.
bool carries_chunk(MsgType type) {
  return type != MsgType::none && type != MsgType::ct1_ack;
}

std::optional<uint64_t> read_varint(crypto::ByteView in, size_t& pos) {
  uint64_t value = 0;
  for (size_t i = 0; i < 10; ++i) {
    if (pos >= in.size()) return std::nullopt;
    const uint8_t byte = in[pos++];
    const uint64_t group = byte & 0x7f;
    // The tenth byte can only hold bit 63, so any group above 1 there would overflow 64 bits.
    if (i == 9 && group > 1) return std::nullopt;  // beyond 64 bits
    value |= group << (7 * i);
    // A clear top bit ends the number; bytes 0xAC 0x02 give 44, then 2 << 7, for 300 in total.
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

void write_varint(crypto::Bytes& out, uint64_t value) {
  // Writes the low 7 bits first with the continuation bit set, so the output is always minimal;
  // 300 becomes 0xAC 0x02.
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

namespace {

EpochIndex read_epoch_index(crypto::ByteView bytes, size_t& pos) {
  const auto epoch = read_varint(bytes, pos);
  // Epoch 0 is refused, and an index must fit in 32 bits before it is narrowed.
  if (!epoch || *epoch == 0) fail_decode();
  const auto index = read_varint(bytes, pos);
  if (!index || *index > std::numeric_limits<uint32_t>::max()) fail_decode();
  return {*epoch, static_cast<uint32_t>(*index)};
}

}  // namespace

EpochIndex decode_epoch_index(crypto::ByteView bytes) {
  size_t pos = 1;
  if (bytes.empty()) fail_decode();
  return read_epoch_index(bytes, pos);
}

WireMessage decode_message(crypto::ByteView bytes) {
  if (bytes.empty()) fail_decode();
  size_t pos = 1;
  const EpochIndex head = read_epoch_index(bytes, pos);
  WireMessage message;
  message.epoch = head.epoch;
  message.index = head.index;
  // Type bytes above ct2 are refused before the cast, so message.type always names an enumerator.
  if (pos >= bytes.size() || bytes[pos] > static_cast<uint8_t>(MsgType::ct2)) fail_decode();
  message.type = static_cast<MsgType>(bytes[pos++]);
  if (!carries_chunk(message.type)) return message;
  const auto chunk_index = read_varint(bytes, pos);
  if (!chunk_index || *chunk_index > 0xffff) fail_decode();
  // read_varint leaves pos at most size, so this subtraction cannot wrap; any bytes after the 32
  // chunk bytes are ignored.
  if (bytes.size() - pos < kChunkSize) fail_decode();
  Chunk chunk;
  chunk.index = static_cast<uint16_t>(*chunk_index);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(pos), kChunkSize, chunk.data.begin());
  message.chunk = chunk;
  return message;
}

crypto::Bytes encode_message(const WireMessage& message) {
  crypto::Bytes out;
  out.reserve(48);
  out.push_back(kWireVersion);
  write_varint(out, message.epoch);
  write_varint(out, message.index);
  out.push_back(static_cast<uint8_t>(message.type));
  // Whether chunk bytes are written depends on the chunk being present, not on the type.
  if (message.chunk) {
    write_varint(out, message.chunk->index);
    out.insert(out.end(), message.chunk->data.begin(), message.chunk->data.end());
  }
  return out;
}

}  // namespace tl::signal::spqr
