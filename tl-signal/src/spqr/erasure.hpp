#pragma once
// The erasure code that carries each braid payload 32 bytes at a time. A payload of 32·n bytes
// is read as big-endian 16-bit words dealt round-robin into 16 lanes; lane L holds the points
// (x, word 16x+L) for x < n, and P_L is the polynomial of degree < n through them over
// GF(2^16) = GF(2)[x]/(x^16 + x^12 + x^3 + x + 1). Chunk c is P_0(c) ‖ … ‖ P_15(c): the
// payload itself for c < n, parity beyond. Any n distinct chunks rebuild the payload.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "spqr/wire.hpp"
#include "tl/crypto/bytes.hpp"

namespace tl::signal::spqr {

constexpr size_t kLanes = 16;

uint16_t gf_mul(uint16_t a, uint16_t b);
uint16_t gf_inv(uint16_t a);  // gf_inv(0) is 0

// Chunk `index` of `payload` (size a non-zero multiple of 32).
std::array<uint8_t, kChunkSize> encode_chunk(crypto::ByteView payload, uint16_t index);

// Received chunks of one payload of known length.
class ChunkDecoder {
 public:
  explicit ChunkDecoder(size_t length) : length_(length) {}
  size_t length() const { return length_; }
  size_t needed() const { return length_ / kChunkSize; }
  // Keeps a chunk whose index is new, if it is a data chunk or more are still needed.
  void add(const Chunk& chunk);
  bool complete() const { return chunks_.size() >= needed(); }
  // The payload; requires complete().
  crypto::Bytes decode() const;
  const std::vector<Chunk>& chunks() const { return chunks_; }  // in arrival order
  // A decoder as stored; nothing if the chunks cannot have come from add().
  static std::optional<ChunkDecoder> restore(size_t length, std::vector<Chunk> chunks);

 private:
  size_t length_;
  std::vector<Chunk> chunks_;
};

}  // namespace tl::signal::spqr
