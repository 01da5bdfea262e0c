#include "spqr/erasure.hpp"

#include <algorithm>

namespace tl::signal::spqr {

namespace {

constexpr uint32_t kFieldPolynomial = 0x1100b;

uint16_t word(crypto::ByteView bytes, size_t i) {
  return static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
}

// Weights w_i with P(x) = Σ w_i·y_i for the polynomial through points at `xs`.
std::vector<uint16_t> lagrange_weights(const std::vector<uint16_t>& xs, uint16_t x) {
  std::vector<uint16_t> weights(xs.size());
  for (size_t i = 0; i < xs.size(); ++i) {
    uint16_t num = 1;
    uint16_t den = 1;
    for (size_t j = 0; j < xs.size(); ++j) {
      if (j == i) continue;
      num = gf_mul(num, static_cast<uint16_t>(x ^ xs[j]));
      den = gf_mul(den, static_cast<uint16_t>(xs[i] ^ xs[j]));
    }
    weights[i] = gf_mul(num, gf_inv(den));
  }
  return weights;
}

}  // namespace

uint16_t gf_mul(uint16_t a, uint16_t b) {
  uint32_t product = 0;
  for (int bit = 0; bit < 16; ++bit) {
    if (b & (1u << bit)) product ^= static_cast<uint32_t>(a) << bit;
  }
  for (int bit = 30; bit >= 16; --bit) {
    if (product & (1u << bit)) product ^= kFieldPolynomial << (bit - 16);
  }
  return static_cast<uint16_t>(product);
}

uint16_t gf_inv(uint16_t a) {
  // a^(2^16 - 2) by square-and-multiply.
  uint16_t result = 1;
  uint16_t base = a;
  for (uint32_t e = 0xfffe; e != 0; e >>= 1) {
    if (e & 1) result = gf_mul(result, base);
    base = gf_mul(base, base);
  }
  return result;
}

std::array<uint8_t, kChunkSize> encode_chunk(crypto::ByteView payload, uint16_t index) {
  std::array<uint8_t, kChunkSize> out{};
  const size_t n = payload.size() / kChunkSize;
  if (index < n) {
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(index * kChunkSize), kChunkSize,
                out.begin());
    return out;
  }
  std::vector<uint16_t> xs(n);
  for (size_t x = 0; x < n; ++x) xs[x] = static_cast<uint16_t>(x);
  const auto weights = lagrange_weights(xs, index);
  for (size_t lane = 0; lane < kLanes; ++lane) {
    uint16_t y = 0;
    for (size_t x = 0; x < n; ++x) y ^= gf_mul(weights[x], word(payload, kLanes * x + lane));
    out[2 * lane] = static_cast<uint8_t>(y >> 8);
    out[2 * lane + 1] = static_cast<uint8_t>(y);
  }
  return out;
}

void ChunkDecoder::add(const Chunk& chunk) {
  const bool held = std::any_of(chunks_.begin(), chunks_.end(),
                                [&](const Chunk& c) { return c.index == chunk.index; });
  if (held) return;
  if (chunk.index < needed() || chunks_.size() < needed()) chunks_.push_back(chunk);
}

std::optional<ChunkDecoder> ChunkDecoder::restore(size_t length, std::vector<Chunk> chunks) {
  if (length == 0 || length % kChunkSize != 0) return std::nullopt;
  ChunkDecoder decoder(length);
  for (const auto& chunk : chunks) {
    const size_t before = decoder.chunks_.size();
    decoder.add(chunk);
    if (decoder.chunks_.size() != before + 1) return std::nullopt;
  }
  return decoder;
}

crypto::Bytes ChunkDecoder::decode() const {
  const size_t n = needed();
  crypto::Bytes payload(length_);
  std::vector<const Chunk*> by_x(chunks_.size());
  for (size_t i = 0; i < chunks_.size(); ++i) by_x[i] = &chunks_[i];
  std::sort(by_x.begin(), by_x.end(),
            [](const Chunk* a, const Chunk* b) { return a->index < b->index; });
  by_x.resize(std::min(by_x.size(), n));
  std::vector<uint16_t> xs;
  for (const Chunk* c : by_x) xs.push_back(c->index);
  for (size_t x = 0; x < n; ++x) {
    auto* out = payload.data() + x * kChunkSize;
    const auto direct =
        std::find_if(chunks_.begin(), chunks_.end(), [&](const Chunk& c) { return c.index == x; });
    if (direct != chunks_.end()) {
      std::copy(direct->data.begin(), direct->data.end(), out);
      continue;
    }
    const auto weights = lagrange_weights(xs, static_cast<uint16_t>(x));
    for (size_t lane = 0; lane < kLanes; ++lane) {
      uint16_t y = 0;
      for (size_t i = 0; i < by_x.size(); ++i) {
        y ^= gf_mul(weights[i], word(by_x[i]->data, lane));
      }
      out[2 * lane] = static_cast<uint8_t>(y >> 8);
      out[2 * lane + 1] = static_cast<uint8_t>(y);
    }
  }
  return payload;
}

}  // namespace tl::signal::spqr
