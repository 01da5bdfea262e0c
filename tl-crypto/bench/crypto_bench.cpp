// Speed of the primitives on the hot paths. Run with --benchmark_repetitions=N to get medians.
#include <benchmark/benchmark.h>

#include "tl/crypto/aes_gcm.hpp"
#include "tl/crypto/kyber1024.hpp"
#include "tl/crypto/ml_kem768.hpp"
#include "tl/crypto/x25519.hpp"
#include "tl/crypto/xeddsa.hpp"

namespace tc = tl::crypto;

namespace {

// Both key pairs are generated once, outside the timed loop, so only the agreement itself is
// measured; DoNotOptimize keeps the unused optional result from being discarded.
void BM_X25519Agree(benchmark::State& state) {
  const auto a = tc::x25519_generate();
  const auto b = tc::x25519_generate();
  for (auto _ : state)
    benchmark::DoNotOptimize(tc::x25519_agree(a.private_key.view(), b.public_key));
}
BENCHMARK(BM_X25519Agree);

// The message is a fixed 100 bytes of value 7; since each signature draws 64 fresh random bytes,
// every timed call includes a read of the random source.
void BM_XeddsaSign(benchmark::State& state) {
  const auto a = tc::x25519_generate();
  const tc::Bytes msg(100, 7);
  for (auto _ : state) benchmark::DoNotOptimize(tc::xeddsa_sign(a.private_key.view(), msg));
}
BENCHMARK(BM_XeddsaSign);

// The signature is made once before the loop, so only verification is timed; a rejection marks the
// run as errored instead of reporting a time for the failing path.
void BM_XeddsaVerify(benchmark::State& state) {
  const auto a = tc::x25519_generate();
  const tc::Bytes msg(100, 7);
  const tc::Bytes sig = tc::xeddsa_sign(a.private_key.view(), msg);
  for (auto _ : state) {
    if (!tc::xeddsa_verify(a.public_key, msg, sig)) state.SkipWithError("signature did not verify");
  }
}
BENCHMARK(BM_XeddsaVerify);

// Each KEM function is passed as a non-type template argument, so one body serves both Kyber-1024
// and ML-KEM-768; the registrations below choose which.
template <auto Generate>
void BM_KemKeygen(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Generate());
}

template <auto Generate, auto Encapsulate>
void BM_KemEncaps(benchmark::State& state) {
  const auto pair = Generate();
  for (auto _ : state) benchmark::DoNotOptimize(Encapsulate(pair.public_key));
}

// Key generation and one encapsulation happen outside the loop, so each iteration decapsulates the
// same genuine ciphertext.
template <auto Generate, auto Encapsulate, auto Decapsulate>
void BM_KemDecaps(benchmark::State& state) {
  const auto pair = Generate();
  const auto enc = Encapsulate(pair.public_key);
  for (auto _ : state)
    benchmark::DoNotOptimize(Decapsulate(pair.secret_key.view(), enc.ciphertext));
}

// Name replaces the default label, which would spell out the full template arguments.
BENCHMARK(BM_KemKeygen<tc::kyber1024_generate>)->Name("Kyber1024/keygen");
BENCHMARK(BM_KemEncaps<tc::kyber1024_generate, tc::kyber1024_encapsulate>)
    ->Name("Kyber1024/encaps");
BENCHMARK(
    BM_KemDecaps<tc::kyber1024_generate, tc::kyber1024_encapsulate, tc::kyber1024_decapsulate>)
    ->Name("Kyber1024/decaps");
BENCHMARK(BM_KemKeygen<tc::ml_kem768_generate>)->Name("MlKem768/keygen");
BENCHMARK(BM_KemEncaps<tc::ml_kem768_generate, tc::ml_kem768_encapsulate>)->Name("MlKem768/encaps");
BENCHMARK(
    BM_KemDecaps<tc::ml_kem768_generate, tc::ml_kem768_encapsulate, tc::ml_kem768_decapsulate>)
    ->Name("MlKem768/decaps");

// The key is split once, and each iteration times both halves of a split encapsulation together;
// part1 is dereferenced unchecked because the header from ml_kem768_split_public_key is 64 bytes,
// and encapsulate1 gives nothing only for a wrong header size.
void BM_MlKem768SplitEncaps(benchmark::State& state) {
  const auto pair = tc::ml_kem768_generate();
  const auto split = tc::ml_kem768_split_public_key(pair.public_key);
  for (auto _ : state) {
    auto part1 = tc::ml_kem768_encapsulate1(split.header);
    benchmark::DoNotOptimize(tc::ml_kem768_encapsulate2(part1->state.view(), split.key_vector));
  }
}
BENCHMARK(BM_MlKem768SplitEncaps)->Name("MlKem768/split_encaps");

// SetBytesProcessed lets the report show throughput: iterations times 1048576 bytes.
void BM_Aes256GcmSeal1MiB(benchmark::State& state) {
  const tc::Bytes key(32, 1), nonce(12, 2), data(1 << 20, 3);
  for (auto _ : state) benchmark::DoNotOptimize(tc::aes256gcm_seal(key, nonce, data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Aes256GcmSeal1MiB)->Name("Aes256Gcm/seal_1MiB");

// Sealing is done once outside the loop; each timed open decrypts and checks the tag on the full 1
// MiB.
void BM_Aes256GcmOpen1MiB(benchmark::State& state) {
  const tc::Bytes key(32, 1), nonce(12, 2), data(1 << 20, 3);
  const tc::Bytes sealed = tc::aes256gcm_seal(key, nonce, data);
  for (auto _ : state) benchmark::DoNotOptimize(tc::aes256gcm_open(key, nonce, sealed));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Aes256GcmOpen1MiB)->Name("Aes256Gcm/open_1MiB");

}  // namespace

#include "kem_poly.hpp"

namespace {

// Coefficients are i * 13 mod 3329, so every value is below 3329 and fits in uint16_t; ntt works
// in place, so each iteration transforms the previous iteration's output rather than a fresh
// input.
void BM_KemNtt(benchmark::State& state) {
  tl::crypto::kem::Poly f;
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint16_t>(i * 13 % 3329);
  for (auto _ : state) {
    tl::crypto::kem::ntt(f);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_KemNtt)->Name("KemCore/ntt");

void BM_KemInverseNtt(benchmark::State& state) {
  tl::crypto::kem::Poly f;
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint16_t>(i * 13 % 3329);
  for (auto _ : state) {
    tl::crypto::kem::inverse_ntt(f);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_KemInverseNtt)->Name("KemCore/inverse_ntt");

// rho has first byte 1 and the remaining 31 bytes zero; f is overwritten on each call.
void BM_KemSampleNtt(benchmark::State& state) {
  uint8_t rho[32] = {1};
  tl::crypto::kem::Poly f;
  for (auto _ : state) {
    tl::crypto::kem::sample_ntt(rho, 0, 1, f);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_KemSampleNtt)->Name("KemCore/sample_ntt");

}  // namespace
