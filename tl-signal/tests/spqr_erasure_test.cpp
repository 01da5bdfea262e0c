/*
 * Checks the erasure code against recorded vectors: the 16-bit field multiply and inverse, the
 * chunks encode_chunk produces for each index, and ChunkDecoder's rebuilding of a payload from
 * chunks_needed distinct chunks. Vectors are JSON with hex strings, turned into words and Chunk
 * values by two small helpers. Decoder tests feed chunks one at a time. They check that complete()
 * flips only after the last needed chunk, then compare decode() with the payload.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "spqr/erasure.hpp"
#include "spqr_test_util.hpp"

namespace tl::signal::spqr {
namespace {

using testing::to_hex;
using testing::unhex;

// Parses a hex string base 16, so "1f00" gives 0x1f00; the cast to uint16_t keeps only the low 16
// bits.
uint16_t word(const nlohmann::json& value) {
  return static_cast<uint16_t>(std::stoul(value.get<std::string>(), nullptr, 16));
}

Chunk chunk_of(const nlohmann::json& c) {
  Chunk chunk;
  chunk.index = c["index"].get<uint16_t>();
  const auto data = unhex(c["data"]);
  // Copies the recorded bytes into the fixed-size chunk array; the vector's data must not be
  // longer than that array.
  std::copy(data.begin(), data.end(), chunk.data.begin());
  return chunk;
}

TEST(SpqrErasure, FieldArithmeticMatchesVectors) {
  const auto v = testing::load_vectors("erasure_synthetic.json");
  for (const auto& m : v["gf_mul"]) {
    EXPECT_EQ(gf_mul(word(m["a"]), word(m["b"])), word(m["product"]));
    // Each product is checked in both operand orders, so the multiply must be commutative on every
    // vector.
    EXPECT_EQ(gf_mul(word(m["b"]), word(m["a"])), word(m["product"]));
  }
  for (const auto& i : v["gf_inv"]) {
    EXPECT_EQ(gf_inv(word(i["a"])), word(i["inverse"]));
    EXPECT_EQ(gf_mul(word(i["a"]), word(i["inverse"])), 1);
  }
  // Zero has no inverse; gf_inv is pinned to answer 0 for it rather than fail.
  EXPECT_EQ(gf_inv(0), 0);
}

// Every chunk of every payload in both files: ours equal the recorded ones, and the payload
// comes back from the first n, the last n, and random n of them.
TEST(SpqrErasure, EncodesAndDecodesRecordedPayloads) {
  std::mt19937 rng(7);
  for (const char* file : {"erasure_synthetic.json", "erasure_libsignal_capture.json"}) {
    const auto v = testing::load_vectors(file);
    for (const auto& p : v["payloads"]) {
      SCOPED_TRACE(std::string(file) + " length " + std::to_string(p["length"].get<int>()));
      const auto payload = unhex(p["payload"]);
      const size_t n = p["chunks_needed"];
      ASSERT_EQ(payload.size(), n * kChunkSize);
      std::vector<Chunk> chunks;
      for (const auto& c : p["chunks"]) chunks.push_back(chunk_of(c));
      // More chunks than needed must be recorded, so the first-n and last-n subsets are different
      // sets.
      ASSERT_GT(chunks.size(), n);
      for (const auto& chunk : chunks) {
        EXPECT_EQ(to_hex(encode_chunk(payload, chunk.index)), to_hex(chunk.data))
            << "chunk " << chunk.index;
      }
      // The subsets are the first n, the last n, then three random n-sized draws; the fixed seed 7
      // makes the shuffles the same on every run.
      std::vector<std::vector<Chunk>> subsets = {
          {chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(n)},
          {chunks.end() - static_cast<std::ptrdiff_t>(n), chunks.end()}};
      for (int i = 0; i < 3; ++i) {
        auto shuffled = chunks;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        shuffled.resize(n);
        subsets.push_back(shuffled);
      }
      for (const auto& subset : subsets) {
        ChunkDecoder decoder(payload.size());
        for (size_t i = 0; i < subset.size(); ++i) {
          // complete() must stay false until the n-th distinct chunk is in, even though each chunk
          // is added twice.
          EXPECT_FALSE(decoder.complete());
          decoder.add(subset[i]);
          decoder.add(subset[i]);  // a repeat counts once
        }
        ASSERT_TRUE(decoder.complete());
        EXPECT_EQ(to_hex(decoder.decode()), to_hex(payload));
      }
    }
  }
}

TEST(SpqrErasure, WorkedExample) {
  const auto v = testing::load_vectors("erasure_synthetic.json");
  const auto& w = v["worked_example"];
  const auto payload = unhex(v["payloads"][0]["payload"]);
  ASSERT_EQ(payload.size(), w["payload_length"].get<size_t>());
  const auto chunk = encode_chunk(payload, w["eval_x"].get<uint16_t>());
  const size_t lane = w["lane"];
  // Each lane is a 16-bit word stored high byte first, so lane 3 reads bytes 6 and 7 as (b6 << 8)
  // | b7.
  EXPECT_EQ((chunk[2 * lane] << 8) | chunk[2 * lane + 1], word(w["value"]));
}

TEST(SpqrErasure, ExtraParityIsNotKeptOnceEnoughArrived) {
  crypto::Bytes payload(96);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  ChunkDecoder decoder(payload.size());
  // 96 bytes make three chunks, so once three of indices 5 to 8 are held, the fourth is not kept.
  for (uint16_t index : {5, 6, 7, 8}) decoder.add({index, encode_chunk(payload, index)});
  EXPECT_EQ(decoder.chunks().size(), 3u);
  decoder.add({1, encode_chunk(payload, 1)});  // data chunks are always kept
  EXPECT_EQ(decoder.chunks().size(), 4u);
  EXPECT_EQ(to_hex(decoder.decode()), to_hex(payload));
  // restore gives no decoder for a duplicated chunk index, nor for a length of 100 with no chunks.
  EXPECT_FALSE(ChunkDecoder::restore(96, {{1, {}}, {1, {}}}).has_value());
  EXPECT_FALSE(ChunkDecoder::restore(100, {}).has_value());
}

}  // namespace
}  // namespace tl::signal::spqr
