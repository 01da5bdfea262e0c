// Session set-up from a bundle, and encrypting and decrypting a 1 KiB message.
#include <benchmark/benchmark.h>

#include "session_fixture.hpp"

namespace {

using tl::signal::testing::Device;

void BM_SessionFromBundle(benchmark::State& state) {
  Device alice("9d0652a3-dcc3-4d11-975f-74d61598733f", 1);
  Device bob("796abedb-ca4e-4f18-8803-1fde5b921f9f", 2);
  const tl::signal::PreKeyBundle bundle = bob.bundle();
  // Only bundle processing is timed; the same bundle and remote address are processed again on
  // every iteration.
  for (auto _ : state) alice.process(bundle, bob.address);
}
BENCHMARK(BM_SessionFromBundle);

void BM_EncryptDecrypt1KiB(benchmark::State& state) {
  Device alice("9d0652a3-dcc3-4d11-975f-74d61598733f", 1);
  Device bob("796abedb-ca4e-4f18-8803-1fde5b921f9f", 2);
  // One message each way before timing, so the timed messages are ordinary ratchet messages rather
  // than pre-key messages.
  alice.process(bob.bundle(), bob.address);
  bob.decrypt_from(alice, alice.encrypt_to(bob, tl::signal::testing::text("hello")));
  alice.decrypt_from(bob, bob.encrypt_to(alice, tl::signal::testing::text("hi")));
  const tl::crypto::Bytes plaintext(1024, 0x5A);
  for (auto _ : state) {
    const tl::signal::Ciphertext message = alice.encrypt_to(bob, plaintext);
    // DoNotOptimize keeps the decrypted bytes from being discarded as unused.
    benchmark::DoNotOptimize(bob.decrypt_from(alice, message));
  }
}
BENCHMARK(BM_EncryptDecrypt1KiB);

}  // namespace
