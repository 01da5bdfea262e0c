// CPU time of the call pipeline per 20 ms of audio at one endpoint: the capture chain on two
// microphone frames, Opus encoding and sealing of the outgoing packet, and opening, jitter
// buffering, decoding and echo-reference feeding of one incoming packet. Argument 0 runs the
// standard noise suppression, 1 the strong one (with the extra denoiser). The goal is under
// 1 ms of CPU time per round, i.e. under 5 % of one core.

#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>

#include "tl/media/call_loop.hpp"

namespace tl::media {
namespace {

// Speech-like test signal: a voiced buzz with syllable rhythm and a little noise.
std::vector<float> voice(size_t n, uint32_t seed) {
  std::vector<float> out(n);
  uint32_t r = seed;
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f0 = 120 + 30 * std::sin(2 * M_PI * 0.7 * t);
    const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    r = r * 1664525u + 1013904223u;
    const double noise = (static_cast<double>(r >> 8) / (1 << 24) - 0.5) * 0.02;
    out[i] =
        static_cast<float>(env * 0.3 *
                               (std::sin(2 * M_PI * f0 * t) + 0.5 * std::sin(4 * M_PI * f0 * t) +
                                0.25 * std::sin(6 * M_PI * f0 * t)) +
                           noise);
  }
  return out;
}

// Feeds 20 ms of microphone per round and keeps the speaker queue draining at real pace.
class BenchIo final : public CallIo {
 public:
  std::vector<float> next;
  size_t queued = 0;
  std::vector<float> mic() override { return std::exchange(next, {}); }
  void play(std::span<const float> s) override { queued += s.size(); }
  size_t speaker_room() override { return queued <= 3840 ? 3840 - queued : 0; }
};

class BenchLink final : public PacketLink {
 public:
  std::deque<crypto::Bytes> incoming;
  size_t sent = 0;
  Polled poll() override {
    Polled p;
    if (!incoming.empty()) {
      p.events.push_back({LinkEvent::Kind::Packet, std::move(incoming.front()), false});
      incoming.pop_front();
    }
    return p;
  }
  std::optional<std::string> send(crypto::ByteView) override {
    ++sent;
    return std::nullopt;
  }
  void bye() override {}
};

void BM_CallRoundPer20ms(benchmark::State& state) {
  constexpr size_t kRounds = 3000;  // 60 s of audio
  const crypto::Bytes key(32, 0x33);
  AudioSettings settings;
  settings.noiseSuppression =
      state.range(0) == 0 ? NoiseSuppression::Standard : NoiseSuppression::Strong;
  settings.autoThreshold = false;
  settings.thresholdDb = -70;  // keep the gate open: every round sends
  std::string error;

  // The other side's packets, made beforehand.
  auto peer = CallMedia::create(key, kSideCallee, 32000, error);
  const auto far = voice(kRounds * kPacket, 7);
  BenchLink link;
  for (size_t i = 0; i < kRounds * 2; ++i) {
    if (auto p = peer->outgoing(std::span(far).subspan(i * kFrame, kFrame), true)) {
      link.incoming.push_back(std::move(*p));
    }
  }
  const auto near = voice(kRounds * kPacket, 11);
  CallLoop loop(CallMedia::create(key, kSideCaller, 32000, error), settings, true);
  BenchIo io;
  size_t round = 0;
  for (auto _ : state) {
    if (round == kRounds) {
      state.SkipWithError("ran out of prepared audio");
      break;
    }
    io.next.assign(near.begin() + static_cast<ptrdiff_t>(round * kPacket),
                   near.begin() + static_cast<ptrdiff_t>((round + 1) * kPacket));
    io.queued = io.queued > kPacket ? io.queued - kPacket : 0;  // the speakers played 20 ms
    benchmark::DoNotOptimize(loop.round(io, link));
    ++round;
  }
  state.counters["sent"] = static_cast<double>(link.sent);
  state.counters["rejected"] = static_cast<double>(loop.media().rejected());
}
BENCHMARK(BM_CallRoundPer20ms)->Arg(0)->Arg(1)->Iterations(2500)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tl::media
