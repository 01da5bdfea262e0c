// One engine-call-sized transaction: BEGIN IMMEDIATE, 3 gets, 2 puts, COMMIT (durable).
#include <benchmark/benchmark.h>

#include "fixtures.hpp"
#include "tl/store/vault.hpp"

namespace tl::store {
namespace {

void BM_EngineCallTransaction(benchmark::State& state) {
  testing::TempDir dir;
  Vault vault = Vault::open(dir / "vault.db", testing::key_of(1));
  const crypto::Bytes session(2000, 0x5a);
  // Seeding runs once before timing, so each timed iteration reads keys that exist and overwrites
  // the session value at its current size.
  vault.with(Space::engine, [&](TxKv& kv) {
    kv.put("identity/local", crypto::Bytes(64, 1));
    kv.put("session/peer.1", session);
    kv.put("trusted/peer", crypto::Bytes(33, 2));
  });
  int64_t i = 0;
  for (auto _ : state) {
    vault.with(Space::engine, [&](TxKv& kv) {
      benchmark::DoNotOptimize(kv.get("identity/local"));
      benchmark::DoNotOptimize(kv.get("session/peer.1"));
      benchmark::DoNotOptimize(kv.get("trusted/peer"));
      kv.put("session/peer.1", session);
      // The modulo cycles through 1000 inbox keys, so once all 1000 exist each put overwrites one
      // instead of adding a new key.
      kv.put("inbox/" + std::to_string(i++ % 1000), crypto::Bytes(200, 3));
    });
  }
}
// Five repetitions are run and only aggregate statistics are reported.
BENCHMARK(BM_EngineCallTransaction)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tl::store
