// Fuzz target: arbitrary pq_ratchet bytes received by states in every phase of an epoch.
// A refused message is only ever an SpqrError; an accepted one leaves a state that loads and
// sends again; the input state is never touched.
#include <cstdlib>
#include <vector>

#include "tl/crypto/random.hpp"
#include "tl/signal/spqr.hpp"

using namespace tl::signal::spqr;
using tl::crypto::Bytes;

namespace {

// States of both parties after every message of a deterministic ping-pong through one and a
// half epochs, so the fuzzer meets every phase.
std::vector<Bytes> make_states() {
  uint64_t counter = 0;
  tl::crypto::ScopedRandomSource rng([&counter](std::span<uint8_t> out) {
    for (auto& b : out) b = static_cast<uint8_t>((++counter * 0x9e3779b97f4a7c15ull) >> 56);
  });
  const Bytes auth(32, 0x42);
  Bytes party[2] = {initial_state(auth, Direction::a2b), initial_state(auth, Direction::b2a)};
  std::vector<Bytes> states = {party[0], party[1]};
  for (int i = 0; i < 140; ++i) {
    const int from = i & 1;
    Sent sent = send(party[from]);
    party[from] = sent.state;
    party[1 - from] = recv(party[1 - from], sent.message).state;
    if (i % 3 == 0) states.push_back(party[1 - from]);
  }
  return states;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Bytes> states = make_states();
  if (size == 0) return 0;
  const Bytes& state = states[data[0] % states.size()];
  const Bytes before = state;
  const tl::crypto::ByteView message(data + 1, size - 1);
  try {
    Received got = recv(state, message);
    if (got.key && got.key->size() != 32) std::abort();
    send(got.state);
  } catch (const SpqrError&) {
  }
  if (state != before) std::abort();
  return 0;
}
