/*
 * Implements the lane-wise polynomial code over GF(2^16). Multiplication and inversion use log and
 * exp tables built once per process. Interpolator precomputes barycentric denominators for a fixed
 * node set, so each evaluation point costs O(n) after that. encode_chunk copies data chunks
 * directly and evaluates parity chunks with weights through nodes 0 to n-1, cached per thread by
 * n. ChunkDecoder collects distinct chunks, and decode copies the data chunks it holds and
 * interpolates only the missing ones from the n lowest-indexed chunks received.
 */
#include "spqr/erasure.hpp"

#include <algorithm>
#include <map>

namespace tl::signal::spqr {

namespace {

constexpr uint32_t kFieldPolynomial = 0x1100b;

uint16_t word(crypto::ByteView bytes, size_t i) {
  return static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
}

// Lagrange weights through fixed nodes, in barycentric form: the per-node denominators are
// computed once, then each evaluation point costs O(n).
class Interpolator {
 public:
  explicit Interpolator(std::vector<uint16_t> xs) : xs_(std::move(xs)), inv_den_(xs_.size()) {
    for (size_t i = 0; i < xs_.size(); ++i) {
      uint16_t den = 1;
      for (size_t j = 0; j < xs_.size(); ++j) {
        // In characteristic 2 subtraction is XOR, so xs_[i] ^ xs_[j] is xs_[i] - xs_[j]. Distinct
        // nodes make every factor non-zero, and so den as well.
        if (j != i) den = gf_mul(den, static_cast<uint16_t>(xs_[i] ^ xs_[j]));
      }
      inv_den_[i] = gf_inv(den);
    }
  }

  // w with P(x) = Σ w_i·y_i; x must not be a node.
  std::vector<uint16_t> weights(uint16_t x) const {
    // all is the product of (x - x_j) over every node, and dividing it by (x - x_i) gives the i-th
    // numerator. If x were a node, all would be zero and every weight would be zero.
    uint16_t all = 1;
    for (uint16_t xj : xs_) all = gf_mul(all, static_cast<uint16_t>(x ^ xj));
    std::vector<uint16_t> w(xs_.size());
    for (size_t i = 0; i < xs_.size(); ++i) {
      w[i] = gf_mul(gf_mul(all, gf_inv(static_cast<uint16_t>(x ^ xs_[i]))), inv_den_[i]);
    }
    return w;
  }

 private:
  std::vector<uint16_t> xs_;
  std::vector<uint16_t> inv_den_;
};

// The interpolator through 0..n-1, kept per thread for the few payload sizes in use.
const Interpolator& data_nodes(size_t n) {
  // thread_local keeps each map to one thread, so no lock is needed. The returned reference stays
  // valid because std::map does not move its elements on insert.
  thread_local std::map<size_t, Interpolator> cache;
  auto found = cache.find(n);
  if (found == cache.end()) {
    std::vector<uint16_t> xs(n);
    for (size_t x = 0; x < n; ++x) xs[x] = static_cast<uint16_t>(x);
    found = cache.emplace(n, Interpolator(std::move(xs))).first;
  }
  return found->second;
}

}  // namespace

namespace {

// Logarithms to the base x, which generates the multiplicative group of the field. Every
// value the code handles is public (keys and ciphertexts on the wire), so table lookups are
// fine.
struct FieldTables {
  // exp is twice as long so that exp[log a + log b] needs no reduction mod 65535. The largest
  // index is 2·65534.
  std::vector<uint16_t> exp = std::vector<uint16_t>(2 * 65535);
  std::vector<uint16_t> log = std::vector<uint16_t>(65536);
  FieldTables() {
    uint32_t value = 1;
    for (uint32_t i = 0; i < 65535; ++i) {
      exp[i] = exp[i + 65535] = static_cast<uint16_t>(value);
      log[value] = static_cast<uint16_t>(i);
      // Multiplying by x is a left shift. When bit 16 is set, XOR with the field polynomial brings
      // the value back below 2^16.
      value <<= 1;
      if (value & 0x10000) value ^= kFieldPolynomial;
    }
  }
};

const FieldTables& tables() {
  static const FieldTables t;
  return t;
}

}  // namespace

uint16_t gf_mul(uint16_t a, uint16_t b) {
  if (a == 0 || b == 0) return 0;
  const auto& t = tables();
  return t.exp[t.log[a] + t.log[b]];
}

uint16_t gf_inv(uint16_t a) {
  if (a == 0) return 0;
  const auto& t = tables();
  // log a + log(inverse) is 65535, which is 0 modulo the group order, so the inverse is exp[65535
  // - log a]. Since log a is at most 65534, the index stays in range.
  return t.exp[65535 - t.log[a]];
}

std::array<uint8_t, kChunkSize> encode_chunk(crypto::ByteView payload, uint16_t index) {
  std::array<uint8_t, kChunkSize> out{};
  // There are n data chunks. An index below n returns a slice of the payload, and any higher index
  // is parity.
  const size_t n = payload.size() / kChunkSize;
  if (index < n) {
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(index * kChunkSize), kChunkSize,
                out.begin());
    return out;
  }
  const auto weights = data_nodes(n).weights(index);
  for (size_t lane = 0; lane < kLanes; ++lane) {
    uint16_t y = 0;
    // Word kLanes·x + lane is the lane's point at x, following the round-robin layout. Lane 3 at x
    // = 2 is word 35.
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
  // A data chunk is always kept, even past needed(), because decode copies it directly. Parity is
  // kept only while fewer than needed() chunks are held.
  if (chunk.index < needed() || chunks_.size() < needed()) chunks_.push_back(chunk);
}

std::optional<ChunkDecoder> ChunkDecoder::restore(size_t length, std::vector<Chunk> chunks) {
  if (length == 0 || length % kChunkSize != 0) return std::nullopt;
  ChunkDecoder decoder(length);
  for (const auto& chunk : chunks) {
    const size_t before = decoder.chunks_.size();
    decoder.add(chunk);
    // Each stored chunk must be accepted by add, so a duplicate index or surplus parity rejects
    // the stored decoder.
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
  // Keeping exactly n nodes, the lowest indices, gives a polynomial of degree below n. Data chunks
  // sort first among them.
  by_x.resize(std::min(by_x.size(), n));
  std::vector<uint16_t> xs;
  for (const Chunk* c : by_x) xs.push_back(c->index);
  std::optional<Interpolator> nodes;  // only when a data chunk is missing
  for (size_t x = 0; x < n; ++x) {
    auto* out = payload.data() + x * kChunkSize;
    const auto direct =
        std::find_if(chunks_.begin(), chunks_.end(), [&](const Chunk& c) { return c.index == x; });
    if (direct != chunks_.end()) {
      std::copy(direct->data.begin(), direct->data.end(), out);
      continue;
    }
    // The O(n²) setup runs at most once, and only when some data chunk is missing.
    if (!nodes) nodes.emplace(xs);
    const auto weights = nodes->weights(static_cast<uint16_t>(x));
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
