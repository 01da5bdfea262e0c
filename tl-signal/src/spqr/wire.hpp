#pragma once
// The bytes of SignalMessage.pq_ratchet:
//   version(1) ‖ varint epoch ‖ varint index ‖ type(1) [‖ varint chunk_index ‖ chunk(32)]
// Varints are unsigned LEB128 of at most 10 bytes; non-minimal forms are accepted on input and
// never written. Bytes after a complete message are ignored.

#include <array>
#include <cstdint>
#include <optional>

#include "tl/crypto/bytes.hpp"

namespace tl::signal::spqr {

constexpr uint8_t kWireVersion = 1;
constexpr size_t kChunkSize = 32;

enum class MsgType : uint8_t {
  none = 0,
  hdr = 1,
  ek = 2,
  ek_ct1_ack = 3,
  ct1_ack = 4,
  ct1 = 5,
  ct2 = 6
};

bool carries_chunk(MsgType type);

struct Chunk {
  uint16_t index = 0;
  std::array<uint8_t, kChunkSize> data{};
};

struct WireMessage {
  uint64_t epoch = 1;
  uint32_t index = 0;
  MsgType type = MsgType::none;
  std::optional<Chunk> chunk;  // present exactly for the types that carry one
};

// Reads one varint at `pos`, advancing it; nothing if truncated, longer than 10 bytes or above
// 2^64 - 1.
std::optional<uint64_t> read_varint(crypto::ByteView in, size_t& pos);
void write_varint(crypto::Bytes& out, uint64_t value);

// Epoch and index after the version byte, for messages of an unknown version. Throws
// "message decode failed".
struct EpochIndex {
  uint64_t epoch;
  uint32_t index;
};
EpochIndex decode_epoch_index(crypto::ByteView bytes);

// The whole message, version byte included (not checked here). Throws "message decode failed".
WireMessage decode_message(crypto::ByteView bytes);
crypto::Bytes encode_message(const WireMessage& message);

}  // namespace tl::signal::spqr
