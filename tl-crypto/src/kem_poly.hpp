#pragma once
// The polynomial core shared by Kyber (round 3) and ML-KEM: arithmetic in Z_q[X]/(X^256 + 1)
// with q = 3329, the number-theoretic transform, sampling, compression and byte encodings.
// Coefficients are kept fully reduced in [0, q); every routine that touches secret values runs
// in time independent of them (no secret-dependent branches, indices or divisions).

#include <array>
#include <cstddef>
#include <cstdint>

#include "tl/crypto/bytes.hpp"

namespace tl::crypto::kem {

constexpr uint32_t kQ = 3329;
constexpr size_t kN = 256;
constexpr size_t kMaxK = 4;
constexpr size_t kPolyBytes = 384;  // ByteEncode_12

using Poly = std::array<uint16_t, kN>;
using PolyVec = std::array<Poly, kMaxK>;

// Reduction helpers, exposed for exhaustive tests.
uint16_t reduce(uint32_t x);             // x < 2^26 -> x mod q
uint16_t compress(uint16_t x, int d);    // round(2^d x / q) mod 2^d, x in [0, q)
uint16_t decompress(uint16_t y, int d);  // round(q y / 2^d)

void ntt(Poly& f);
void inverse_ntt(Poly& f);
// acc += a ∘ b in the NTT domain.
void multiply_ntt_add(Poly& acc, const Poly& a, const Poly& b);
// acc += a[0] ∘ b[0] + ... + a[k-1] ∘ b[k-1] (k <= 4), reducing once at the end.
void dot_ntt_add(Poly& acc, const Poly* const* a, const Poly* const* b, size_t k);
// The signed-to-canonical reduction the transforms end with (exposed for tests).
uint16_t canonical_for_test(int16_t a);
void add(Poly& a, const Poly& b);  // a += b
void sub(Poly& a, const Poly& b);  // a -= b

// ByteEncode_d / ByteDecode_d; `out` holds 32·d bytes. Decoding with d = 12 reduces mod q.
void byte_encode(const Poly& f, int d, uint8_t* out);
void byte_decode(const uint8_t* in, int d, Poly& f);
// True when every 12-bit value in the 384 bytes is below q (the encapsulation key check).
bool encoded_12_is_reduced(const uint8_t* in);

void compress_poly(Poly& f, int d);
void decompress_poly(Poly& f, int d);

// SampleNTT: a uniform polynomial in the NTT domain from SHAKE128(rho || j || i).
void sample_ntt(const uint8_t rho[32], uint8_t j, uint8_t i, Poly& out);
// SamplePolyCBD_2 over PRF_2(sigma, n) = SHAKE256(sigma || n, 128).
void sample_cbd2(const uint8_t sigma[32], uint8_t n, Poly& out);

// Â as used by key generation (Â[i][j]) or its transpose (encryption), for k <= 4.
struct Matrix {
  std::array<std::array<Poly, kMaxK>, kMaxK> a;
};
void expand_matrix(const uint8_t rho[32], size_t k, bool transposed, Matrix& m);

}  // namespace tl::crypto::kem
