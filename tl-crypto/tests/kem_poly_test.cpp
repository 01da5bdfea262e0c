// The lattice core against straightforward reference arithmetic.
#include "kem_poly.hpp"

#include <gtest/gtest.h>

#include <random>

namespace tl::crypto::kem {
namespace {

TEST(KemPoly, ReduceIsExactOverItsWholeDomain) {
  // Every value up to 2^24 (all single products), then a sweep of the full 32-bit range (the
  // lazy sums of the dot product reach 2^28).
  for (uint32_t x = 0; x < (1u << 24); ++x) {
    if (reduce(x) != x % kQ) FAIL() << x;
  }
  for (uint64_t x = 0; x <= 0xffffffffu; x += 257) {
    if (reduce(static_cast<uint32_t>(x)) != x % kQ) FAIL() << x;
  }
  EXPECT_EQ(reduce(0xffffffffu), 0xffffffffu % kQ);
}

TEST(KemPoly, SignedReductionIsExactForEverySixteenBitValue) {
  for (int32_t a = -32768; a < 32768; ++a) {
    const auto expected = static_cast<uint16_t>(((a % int32_t(kQ)) + int32_t(kQ)) % int32_t(kQ));
    if (canonical_for_test(static_cast<int16_t>(a)) != expected) FAIL() << a;
  }
}

TEST(KemPoly, CompressAndDecompressRoundExactly) {
  for (int d : {1, 4, 5, 10, 11}) {
    for (uint32_t x = 0; x < kQ; ++x) {
      // round(2^d x / q) with ties impossible (q odd), then mod 2^d
      const uint32_t expected = ((x << (d + 1)) + kQ) / (2 * kQ) % (1u << d);
      if (compress(static_cast<uint16_t>(x), d) != expected) FAIL() << "d=" << d << " x=" << x;
    }
    for (uint32_t y = 0; y < (1u << d); ++y) {
      const uint32_t expected = (2 * kQ * y + (1u << d)) / (2u << d);  // round(q y / 2^d)
      EXPECT_EQ(decompress(static_cast<uint16_t>(y), d), expected) << d << " " << y;
    }
  }
}

Poly random_poly(std::mt19937& rng) {
  Poly f;
  for (auto& c : f) c = static_cast<uint16_t>(rng() % kQ);
  return f;
}

// a * b in Z_q[X]/(X^256 + 1) by the schoolbook method.
Poly negacyclic_product(const Poly& a, const Poly& b) {
  std::array<int64_t, kN> acc{};
  for (size_t i = 0; i < kN; ++i) {
    for (size_t j = 0; j < kN; ++j) {
      const int64_t t = int64_t{a[i]} * b[j];
      if (i + j < kN)
        acc[i + j] += t;
      else
        acc[i + j - kN] -= t;
    }
  }
  Poly out;
  for (size_t i = 0; i < kN; ++i) out[i] = static_cast<uint16_t>(((acc[i] % kQ) + kQ) % kQ);
  return out;
}

TEST(KemPoly, NttRoundTripsAndMultipliesLikeTheRing) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 5; ++round) {
    const Poly a = random_poly(rng), b = random_poly(rng);
    Poly t = a;
    ntt(t);
    EXPECT_NE(t, a);
    inverse_ntt(t);
    EXPECT_EQ(t, a);

    Poly ah = a, bh = b, product{};
    ntt(ah);
    ntt(bh);
    multiply_ntt_add(product, ah, bh);
    inverse_ntt(product);
    EXPECT_EQ(product, negacyclic_product(a, b));

    // A dot product of four pairs accumulates onto what is there, like four single products.
    const Poly c = random_poly(rng), d = random_poly(rng);
    Poly ch = c, dh = d, one_by_one = ah, at_once = ah;
    ntt(ch);
    ntt(dh);
    const Poly* xs[] = {&ah, &bh, &ch, &dh};
    const Poly* ys[] = {&dh, &ch, &bh, &ah};
    for (int j = 0; j < 4; ++j) multiply_ntt_add(one_by_one, *xs[j], *ys[j]);
    dot_ntt_add(at_once, xs, ys, 4);
    EXPECT_EQ(at_once, one_by_one);
    // Worst case for the lazy accumulation: every coefficient q - 1.
    Poly top;
    top.fill(static_cast<uint16_t>(kQ - 1));
    const Poly* tops[] = {&top, &top, &top, &top};
    Poly big = top, big_ref = top;
    dot_ntt_add(big, tops, tops, 4);
    for (int j = 0; j < 4; ++j) multiply_ntt_add(big_ref, top, top);
    EXPECT_EQ(big, big_ref);
    Poly top_t = top;
    ntt(top_t);
    inverse_ntt(top_t);
    EXPECT_EQ(top_t, top);
  }
}

TEST(KemPoly, ByteEncodingRoundTripsAndTwelveBitDecodingReduces) {
  std::mt19937 rng(7);
  for (int d : {1, 4, 5, 10, 11, 12}) {
    Poly f;
    for (auto& c : f) c = static_cast<uint16_t>(rng() % (d == 12 ? kQ : (1u << d)));
    std::array<uint8_t, 32 * 12> buf{};
    byte_encode(f, d, buf.data());
    Poly g;
    byte_decode(buf.data(), d, g);
    EXPECT_EQ(f, g) << d;
  }
  // Bit order: value 1 in coefficient 0 is the lowest bit of byte 0; for d = 12, coefficient 1
  // starts at bit 4 of byte 1.
  Poly one{};
  one[1] = 0xabc;
  std::array<uint8_t, 384> enc{};
  byte_encode(one, 12, enc.data());
  EXPECT_EQ(enc[1], 0xc0);
  EXPECT_EQ(enc[2], 0xab);
  std::array<uint8_t, 384> high;
  high.fill(0xff);  // every value 4095
  EXPECT_FALSE(encoded_12_is_reduced(high.data()));
  Poly reduced;
  byte_decode(high.data(), 12, reduced);
  EXPECT_EQ(reduced[0], 4095 - kQ);
  high.fill(0);
  EXPECT_TRUE(encoded_12_is_reduced(high.data()));
}

TEST(KemPoly, CenteredBinomialNoiseStaysWithinEta) {
  uint8_t sigma[32] = {1, 2, 3};
  std::array<int, 5> histogram{};
  for (uint8_t n = 0; n < 8; ++n) {
    Poly f;
    sample_cbd2(sigma, n, f);
    for (uint16_t c : f) {
      const int centered = c > kQ / 2 ? int(c) - int(kQ) : int(c);
      ASSERT_LE(std::abs(centered), 2);
      ++histogram[static_cast<size_t>(centered + 2)];
    }
  }
  // Binomial(4, 1/2) - 2: 1/16, 4/16, 6/16, 4/16, 1/16 of 2048 samples.
  EXPECT_GT(histogram[2], histogram[1]);
  EXPECT_GT(histogram[1], histogram[0]);
  EXPECT_GT(histogram[0], 50);
  EXPECT_GT(histogram[4], 50);
}

TEST(KemPoly, UniformSamplingCoversTheFieldAndDependsOnIndices) {
  uint8_t rho[32] = {9};
  Poly a, b;
  sample_ntt(rho, 0, 1, a);
  sample_ntt(rho, 1, 0, b);
  EXPECT_NE(a, b);
  for (uint16_t c : a) EXPECT_LT(c, kQ);
}

}  // namespace
}  // namespace tl::crypto::kem
