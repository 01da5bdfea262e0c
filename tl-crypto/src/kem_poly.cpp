#include "kem_poly.hpp"

#include <openssl/evp.h>
#include <algorithm>

#include "openssl_util.hpp"

namespace tl::crypto::kem {
namespace {

constexpr uint32_t kBarrett = 1290167;  // floor(2^32 / q)

// Subtracts q once if x >= q, without branching (x < 2q).
inline uint16_t csub(uint32_t x) {
  const uint32_t t = x - kQ;
  return static_cast<uint16_t>(t + ((0u - (t >> 31)) & kQ));
}

constexpr uint32_t pow_mod(uint32_t base, uint32_t e) {
  uint64_t r = 1, b = base;
  while (e) {
    if (e & 1) r = r * b % kQ;
    b = b * b % kQ;
    e >>= 1;
  }
  return static_cast<uint32_t>(r);
}

constexpr uint32_t bitrev7(uint32_t i) {
  uint32_t r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

// zeta^BitRev7(i) and zeta^(2·BitRev7(i)+1) for the primitive 256th root of unity zeta = 17.
constexpr std::array<uint16_t, 128> make_zetas() {
  std::array<uint16_t, 128> z{};
  for (uint32_t i = 0; i < 128; ++i) z[i] = static_cast<uint16_t>(pow_mod(17, bitrev7(i)));
  return z;
}
constexpr std::array<uint16_t, 128> make_gammas() {
  std::array<uint16_t, 128> g{};
  for (uint32_t i = 0; i < 128; ++i) g[i] = static_cast<uint16_t>(pow_mod(17, 2 * bitrev7(i) + 1));
  return g;
}
constexpr auto kZetas = make_zetas();
constexpr auto kGammas = make_gammas();
constexpr uint16_t kInv128 = 3303;  // 128^-1 mod q

// One SHAKE context per thread, reused across calls.
EVP_MD_CTX* xof_ctx() {
  thread_local detail::MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) detail::openssl_failure("EVP_MD_CTX_new");
  return ctx.get();
}

void shake(const EVP_MD* md, const uint8_t* in, size_t in_len, uint8_t* out, size_t out_len) {
  EVP_MD_CTX* ctx = xof_ctx();
  detail::ensure(EVP_DigestInit_ex(ctx, md, nullptr), "EVP_DigestInit_ex");
  detail::ensure(EVP_DigestUpdate(ctx, in, in_len), "EVP_DigestUpdate");
  detail::ensure(EVP_DigestFinalXOF(ctx, out, out_len), "EVP_DigestFinalXOF");
}

}  // namespace

uint16_t reduce(uint32_t x) {
  const uint32_t quotient = static_cast<uint32_t>((uint64_t{x} * kBarrett) >> 32);
  return csub(x - quotient * kQ);  // the estimate is at most one short: result < 2q
}

uint16_t compress(uint16_t x, int d) {
  // round(2^d x / q) = floor((2^(d+1) x + q) / 2q); the division is a multiplication by a
  // precomputed reciprocal, exact for every input that occurs (checked exhaustively in tests).
  constexpr uint64_t kRecip = ((uint64_t{1} << 40) + 2 * kQ - 1) / (2 * kQ);
  const uint64_t t = (uint64_t{x} << (d + 1)) + kQ;
  return static_cast<uint16_t>(((t * kRecip) >> 40) & ((1u << d) - 1));
}

uint16_t decompress(uint16_t y, int d) {
  return static_cast<uint16_t>((uint32_t{y} * kQ + (1u << (d - 1))) >> d);
}

// The transforms work on signed 16-bit values with Montgomery multiplication (R = 2^16) and
// let sums grow between reductions; they take and return fully reduced coefficients.
namespace {

constexpr int16_t kQ16 = static_cast<int16_t>(kQ);
constexpr int16_t kQinv = -3327;  // q^-1 mod 2^16
constexpr uint32_t kR = (uint32_t{1} << 16) % kQ;

// a·R^-1 mod q in (-q, q), for |a| < 2^15·q.
inline int16_t montgomery_reduce(int32_t a) {
  const auto t = static_cast<int16_t>(static_cast<int16_t>(a) * kQinv);
  return static_cast<int16_t>((a - int32_t{t} * kQ16) >> 16);
}

inline int16_t fqmul(int16_t a, int16_t b) {
  return montgomery_reduce(int32_t{a} * b);
}

// A representative of a mod q in about (-q/2, q/2] (|a| < 2^15).
inline int16_t barrett_reduce(int32_t a) {
  constexpr int32_t v = ((1 << 26) + kQ / 2) / kQ;
  const int32_t t = (v * a + (1 << 25)) >> 26;
  return static_cast<int16_t>(a - t * kQ16);
}

inline uint16_t canonical(int32_t a) {
  const int16_t r = barrett_reduce(a);
  return static_cast<uint16_t>(r + ((r >> 15) & kQ16));
}

// zeta^BitRev7(i)·R mod q, centred.
constexpr std::array<int16_t, 128> make_zetas_montgomery() {
  std::array<int16_t, 128> z{};
  for (size_t i = 0; i < 128; ++i) {
    const uint32_t v = kZetas[i] * kR % kQ;
    z[i] = static_cast<int16_t>(v > kQ / 2 ? int32_t(v) - int32_t(kQ) : int32_t(v));
  }
  return z;
}
constexpr auto kZetasMont = make_zetas_montgomery();
constexpr int16_t kInvNttScale = static_cast<int16_t>(uint32_t{kInv128} * kR % kQ);  // 128^-1·R

}  // namespace

uint16_t canonical_for_test(int16_t a) {
  return canonical(a);
}

void ntt(Poly& f) {
  std::array<int16_t, kN> r;
  for (size_t i = 0; i < kN; ++i) r[i] = static_cast<int16_t>(f[i]);
  // Each layer adds less than q to the magnitude: below 8q after seven layers.
  size_t k = 1;
  for (size_t len = 128; len >= 2; len /= 2) {
    for (size_t start = 0; start < kN; start += 2 * len) {
      const int16_t zeta = kZetasMont[k++];
      for (size_t j = start; j < start + len; ++j) {
        const int16_t t = fqmul(zeta, r[j + len]);
        r[j + len] = static_cast<int16_t>(r[j] - t);
        r[j] = static_cast<int16_t>(r[j] + t);
      }
    }
  }
  for (size_t i = 0; i < kN; ++i) f[i] = canonical(r[i]);
}

void inverse_ntt(Poly& f) {
  std::array<int16_t, kN> r;
  for (size_t i = 0; i < kN; ++i) r[i] = static_cast<int16_t>(f[i]);
  // Sums double in size per layer (products stay below q): reducing after the layers of
  // length 8 and 64 keeps every value below 8q, inside 16 bits.
  size_t k = 127;
  for (size_t len = 2; len <= 128; len *= 2) {
    for (size_t start = 0; start < kN; start += 2 * len) {
      const int16_t zeta = kZetasMont[k--];
      int16_t* lo = r.data() + start;
      int16_t* hi = lo + len;
      if (len == 8 || len == 64) {
        for (size_t j = 0; j < len; ++j) {
          const int16_t t = lo[j];
          lo[j] = barrett_reduce(static_cast<int16_t>(t + hi[j]));
          hi[j] = fqmul(zeta, static_cast<int16_t>(hi[j] - t));
        }
      } else {
        for (size_t j = 0; j < len; ++j) {
          const int16_t t = lo[j];
          lo[j] = static_cast<int16_t>(t + hi[j]);
          hi[j] = fqmul(zeta, static_cast<int16_t>(hi[j] - t));
        }
      }
    }
  }
  for (size_t i = 0; i < kN; ++i) f[i] = canonical(fqmul(r[i], kInvNttScale));
}

void multiply_ntt_add(Poly& acc, const Poly& a, const Poly& b) {
  const Poly* pa = &a;
  const Poly* pb = &b;
  dot_ntt_add(acc, &pa, &pb, 1);
}

void dot_ntt_add(Poly& acc, const Poly* const* a, const Poly* const* b, size_t k) {
  // Products of reduced values are below q^2 < 2^24; a pair's terms and k <= 4 pairs stay
  // below 2^28, so one reduction per coefficient at the end is enough.
  std::array<uint32_t, kN> sum;
  for (size_t i = 0; i < kN; ++i) sum[i] = acc[i];
  for (size_t j = 0; j < k; ++j) {
    const Poly& x = *a[j];
    const Poly& y = *b[j];
    for (size_t i = 0; i < 128; ++i) {
      const uint32_t a0 = x[2 * i], a1 = x[2 * i + 1], b0 = y[2 * i], b1 = y[2 * i + 1];
      sum[2 * i] += a0 * b0 + uint32_t{reduce(a1 * b1)} * kGammas[i];
      sum[2 * i + 1] += a0 * b1 + a1 * b0;
    }
  }
  for (size_t i = 0; i < kN; ++i) acc[i] = reduce(sum[i]);
}

void add(Poly& a, const Poly& b) {
  for (size_t i = 0; i < kN; ++i) a[i] = csub(uint32_t{a[i]} + b[i]);
}

void sub(Poly& a, const Poly& b) {
  for (size_t i = 0; i < kN; ++i) a[i] = csub(uint32_t{a[i]} + kQ - b[i]);
}

void byte_encode(const Poly& f, int d, uint8_t* out) {
  switch (d) {
    case 12:
      for (size_t i = 0; i < kN; i += 2, out += 3) {
        out[0] = static_cast<uint8_t>(f[i]);
        out[1] = static_cast<uint8_t>(f[i] >> 8 | f[i + 1] << 4);
        out[2] = static_cast<uint8_t>(f[i + 1] >> 4);
      }
      return;
    case 10:
      for (size_t i = 0; i < kN; i += 4, out += 5) {
        out[0] = static_cast<uint8_t>(f[i]);
        out[1] = static_cast<uint8_t>(f[i] >> 8 | f[i + 1] << 2);
        out[2] = static_cast<uint8_t>(f[i + 1] >> 6 | f[i + 2] << 4);
        out[3] = static_cast<uint8_t>(f[i + 2] >> 4 | f[i + 3] << 6);
        out[4] = static_cast<uint8_t>(f[i + 3] >> 2);
      }
      return;
    case 4:
      for (size_t i = 0; i < kN; i += 2) *out++ = static_cast<uint8_t>(f[i] | f[i + 1] << 4);
      return;
    default:
      break;
  }
  uint64_t acc = 0;
  int bits = 0;
  size_t o = 0;
  for (size_t i = 0; i < kN; ++i) {
    acc |= uint64_t{f[i]} << bits;
    bits += d;
    while (bits >= 8) {
      out[o++] = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

void byte_decode(const uint8_t* in, int d, Poly& f) {
  switch (d) {
    case 12:
      for (size_t i = 0; i < kN; i += 2, in += 3) {
        f[i] = csub(in[0] | (uint32_t{in[1]} & 0x0f) << 8);
        f[i + 1] = csub(in[1] >> 4 | uint32_t{in[2]} << 4);
      }
      return;
    case 10:
      for (size_t i = 0; i < kN; i += 4, in += 5) {
        f[i] = static_cast<uint16_t>((in[0] | uint32_t{in[1]} << 8) & 0x3ff);
        f[i + 1] = static_cast<uint16_t>((in[1] >> 2 | uint32_t{in[2]} << 6) & 0x3ff);
        f[i + 2] = static_cast<uint16_t>((in[2] >> 4 | uint32_t{in[3]} << 4) & 0x3ff);
        f[i + 3] = static_cast<uint16_t>((in[3] >> 6 | uint32_t{in[4]} << 2) & 0x3ff);
      }
      return;
    case 4:
      for (size_t i = 0; i < kN; i += 2, ++in) {
        f[i] = *in & 0x0f;
        f[i + 1] = *in >> 4;
      }
      return;
    default:
      break;
  }
  const uint32_t mask = (1u << d) - 1;
  uint64_t acc = 0;
  int bits = 0;
  size_t pos = 0;
  for (size_t i = 0; i < kN; ++i) {
    while (bits < d) {
      acc |= uint64_t{in[pos++]} << bits;
      bits += 8;
    }
    f[i] = static_cast<uint16_t>(static_cast<uint32_t>(acc) & mask);
    acc >>= d;
    bits -= d;
  }
}

bool encoded_12_is_reduced(const uint8_t* in) {
  for (size_t i = 0; i < kPolyBytes; i += 3) {
    const uint32_t v0 = in[i] | (uint32_t{in[i + 1]} & 0x0f) << 8;
    const uint32_t v1 = in[i + 1] >> 4 | uint32_t{in[i + 2]} << 4;
    if (v0 >= kQ || v1 >= kQ) return false;
  }
  return true;
}

void compress_poly(Poly& f, int d) {
  for (auto& c : f) c = compress(c, d);
}

void decompress_poly(Poly& f, int d) {
  for (auto& c : f) c = decompress(c, d);
}

void sample_ntt(const uint8_t rho[32], uint8_t j, uint8_t i, Poly& out) {
  uint8_t seed[34];
  std::copy(rho, rho + 32, seed);
  seed[32] = j;
  seed[33] = i;
  // Three SHAKE128 blocks almost always suffice; a longer output extends the same stream, so a
  // shortfall just asks for more and carries on where parsing stopped.
  constexpr size_t kBlock = 168;
  std::array<uint8_t, kBlock * 12> buf;
  size_t have = 3 * kBlock;
  shake(detail::md_shake128(), seed, sizeof seed, buf.data(), have);
  size_t n = 0, pos = 0;
  for (;;) {
    while (n < kN && pos + 3 <= have) {
      const uint32_t d1 = buf[pos] | (uint32_t{buf[pos + 1]} & 0x0f) << 8;
      const uint32_t d2 = buf[pos + 1] >> 4 | uint32_t{buf[pos + 2]} << 4;
      pos += 3;
      if (d1 < kQ) out[n++] = static_cast<uint16_t>(d1);
      if (d2 < kQ && n < kN) out[n++] = static_cast<uint16_t>(d2);
    }
    if (n == kN) return;
    if (have + 2 * kBlock > buf.size()) detail::openssl_failure("SampleNTT");  // ~2^-200
    have += 2 * kBlock;
    shake(detail::md_shake128(), seed, sizeof seed, buf.data(), have);
  }
}

void sample_cbd2(const uint8_t sigma[32], uint8_t n, Poly& out) {
  uint8_t seed[33];
  std::copy(sigma, sigma + 32, seed);
  seed[32] = n;
  uint8_t buf[128];
  shake(detail::md_shake256(), seed, sizeof seed, buf, sizeof buf);
  for (size_t i = 0; i < 128; ++i) {
    const uint32_t b = buf[i];
    const uint32_t x0 = (b & 1) + ((b >> 1) & 1), y0 = ((b >> 2) & 1) + ((b >> 3) & 1);
    const uint32_t x1 = ((b >> 4) & 1) + ((b >> 5) & 1), y1 = ((b >> 6) & 1) + ((b >> 7) & 1);
    out[2 * i] = csub(kQ + x0 - y0);
    out[2 * i + 1] = csub(kQ + x1 - y1);
  }
  wipe(buf, sizeof buf);
  wipe(seed, sizeof seed);
}

void expand_matrix(const uint8_t rho[32], size_t k, bool transposed, Matrix& m) {
  for (size_t i = 0; i < k; ++i) {
    for (size_t j = 0; j < k; ++j) {
      // Â[i][j] = SampleNTT(rho || j || i); the transpose swaps the roles.
      Poly& dst = transposed ? m.a[j][i] : m.a[i][j];
      sample_ntt(rho, static_cast<uint8_t>(j), static_cast<uint8_t>(i), dst);
    }
  }
}

}  // namespace tl::crypto::kem
