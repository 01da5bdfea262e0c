// Cost of the post-quantum ratchet per message: one send and its receive, alternating
// directions so the braid keeps completing epochs (an ML-KEM key pair, encapsulation and
// decapsulation every 86 messages). The chain alone shows what the braid adds.
#include <benchmark/benchmark.h>

#include "spqr/chain.hpp"
#include "spqr/erasure.hpp"
#include "tl/signal/spqr.hpp"

namespace tl::signal::spqr {
namespace {

void BM_SpqrSendRecvPingPong(benchmark::State& st) {
  const crypto::Bytes auth(32, 7);
  crypto::Bytes party[2] = {initial_state(auth, Direction::a2b),
                            initial_state(auth, Direction::b2a)};
  int from = 0;
  for (auto _ : st) {
    Sent sent = send(party[from]);
    party[from] = std::move(sent.state);
    Received got = recv(party[1 - from], sent.message);
    party[1 - from] = std::move(got.state);
    benchmark::DoNotOptimize(got.key);
    from = 1 - from;
  }
}
BENCHMARK(BM_SpqrSendRecvPingPong);

void BM_SpqrChainKeysOnly(benchmark::State& st) {
  const crypto::Bytes auth(32, 7);
  Chain a = Chain::start(auth, Direction::a2b);
  Chain b = Chain::start(auth, Direction::b2a);
  for (auto _ : st) {
    auto [index, key] = a.send_key(0);
    benchmark::DoNotOptimize(b.recv_key(0, index));
  }
}
BENCHMARK(BM_SpqrChainKeysOnly);

// A receive into a state holding the most skipped keys (after a jump of 2000), the worst case
// of loading and storing the state.
void BM_SpqrRecvWithSkippedKeys(benchmark::State& st) {
  const crypto::Bytes auth(32, 7);
  crypto::Bytes alice = initial_state(auth, Direction::a2b);
  crypto::Bytes bob = initial_state(auth, Direction::b2a);
  std::vector<crypto::Bytes> messages;
  for (int i = 0; i < 2001; ++i) {
    Sent sent = send(alice);
    alice = std::move(sent.state);
    messages.push_back(std::move(sent.message));
  }
  bob = recv(bob, messages.back()).state;
  size_t next = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(recv(bob, messages[next]));
    next = (next + 1) % 2000;
  }
}
BENCHMARK(BM_SpqrRecvWithSkippedKeys);

// A parity chunk of the largest payload (the 1152-byte key vector), sent after loss.
void BM_SpqrParityChunk(benchmark::State& st) {
  crypto::Bytes payload(1152);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
  uint16_t index = 36;
  for (auto _ : st) {
    benchmark::DoNotOptimize(encode_chunk(payload, index));
    index = index == 100 ? 36 : index + 1;
  }
}
BENCHMARK(BM_SpqrParityChunk);

// Rebuilding the key vector from parity chunks only.
void BM_SpqrDecodeFromParity(benchmark::State& st) {
  crypto::Bytes payload(1152);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
  ChunkDecoder decoder(payload.size());
  for (uint16_t index = 36; index < 72; ++index) decoder.add({index, encode_chunk(payload, index)});
  for (auto _ : st) benchmark::DoNotOptimize(decoder.decode());
}
BENCHMARK(BM_SpqrDecodeFromParity);

}  // namespace
}  // namespace tl::signal::spqr
