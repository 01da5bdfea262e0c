#pragma once
// A simulated call without devices or network: fake sound devices that run in 5 ms steps and
// an in-memory link that delays, reorders and drops packets, all driven by one step counter.

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "tl/media/call_loop.hpp"

namespace tl::media::testing {

constexpr size_t kStepSamples = 240;  // 5 ms at 48 kHz

// A microphone that delivers `input` 5 ms at a time and speakers that play 5 ms at a time
// from their queue (zeros when it runs dry), recording what was played.
class FakeIo final : public CallIo {
 public:
  explicit FakeIo(std::vector<float> input) : input_(std::move(input)) {}

  // One device step: the microphone captures 5 ms, the speakers play 5 ms.
  void step() {
    const size_t n = std::min(kStepSamples, input_.size() - std::min(input_.size(), pos_));
    captured_.insert(captured_.end(), input_.begin() + pos_, input_.begin() + pos_ + n);
    captured_.resize(captured_.size() + (kStepSamples - n), 0.0f);
    pos_ += kStepSamples;
    for (size_t i = 0; i < kStepSamples; ++i) {
      if (queue_.empty()) {
        output.push_back(0.0f);
      } else {
        output.push_back(queue_.front());
        queue_.pop_front();
      }
    }
  }

  std::vector<float> mic() override { return std::exchange(captured_, {}); }
  void play(std::span<const float> samples) override {
    queue_.insert(queue_.end(), samples.begin(), samples.end());
  }
  size_t speaker_room() override { return queue_.size() <= 3840 ? 3840 - queue_.size() : 0; }
  size_t queued() const { return queue_.size(); }

  std::vector<float> output;

 private:
  std::vector<float> input_;
  size_t pos_ = 0;
  std::vector<float> captured_;
  std::deque<float> queue_;
};

// One direction of the relay: packets arrive after a random delay (so they may overtake each
// other) or not at all.
struct Network {
  struct Options {
    double loss = 0.0;
    int min_delay_steps = 4;  // 20 ms
    int max_delay_steps = 12;
    uint32_t seed = 1;
  };
  explicit Network(Options o) : options(o), rng(o.seed) {}

  void send(int now, crypto::ByteView packet) {
    ++sent;
    if (std::uniform_real_distribution<double>(0, 1)(rng) < options.loss) {
      ++dropped;
      return;
    }
    const int delay =
        std::uniform_int_distribution<int>(options.min_delay_steps, options.max_delay_steps)(rng);
    in_flight.emplace(std::make_pair(now + delay, seq++),
                      crypto::Bytes(packet.begin(), packet.end()));
  }
  std::vector<crypto::Bytes> arrived(int now) {
    std::vector<crypto::Bytes> out;
    while (!in_flight.empty() && in_flight.begin()->first.first <= now) {
      out.push_back(std::move(in_flight.begin()->second));
      in_flight.erase(in_flight.begin());
    }
    return out;
  }

  Options options;
  std::mt19937 rng;
  std::map<std::pair<int, uint64_t>, crypto::Bytes> in_flight;
  uint64_t seq = 0;
  uint64_t sent = 0;
  uint64_t dropped = 0;
};

// One side's end of the link: sends into `out`, receives from `in`.
class SimLink final : public PacketLink {
 public:
  SimLink(Network& out, Network& in, const int& now) : out_(out), in_(in), now_(now) {}
  Polled poll() override {
    Polled p;
    for (auto& packet : in_.arrived(now_)) {
      p.events.push_back({LinkEvent::Kind::Packet, std::move(packet), false});
    }
    return p;
  }
  std::optional<std::string> send(crypto::ByteView packet) override {
    out_.send(now_, packet);
    return std::nullopt;
  }
  void bye() override {}

 private:
  Network& out_;
  Network& in_;
  const int& now_;
};

// The best normalised cross-correlation of `y` against `x` delayed by 0..max_lag samples:
// a search in steps of 3 samples, refined around the best one.
struct Match {
  double correlation = 0;
  size_t lag = 0;
};
inline double correlation_at(const std::vector<float>& x, const std::vector<float>& y, size_t lag) {
  if (lag >= y.size()) return 0;
  const size_t n = std::min(x.size(), y.size() - lag);
  double xy = 0, xx = 0, yy = 0;
  for (size_t i = 0; i < n; ++i) {
    xy += double(x[i]) * y[i + lag];
    xx += double(x[i]) * x[i];
    yy += double(y[i + lag]) * y[i + lag];
  }
  return (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0;
}
inline Match best_match(const std::vector<float>& x, const std::vector<float>& y, size_t max_lag) {
  Match best;
  for (size_t lag = 0; lag <= max_lag; lag += 3) {
    const double c = correlation_at(x, y, lag);
    if (c > best.correlation) best = {c, lag};
  }
  const size_t centre = best.lag;
  for (size_t lag = centre > 2 ? centre - 2 : 0; lag <= centre + 2 && lag <= max_lag; ++lag) {
    const double c = correlation_at(x, y, lag);
    if (c > best.correlation) best = {c, lag};
  }
  return best;
}

// RMS envelope in 10 ms windows, in dB with a floor: what a listener follows of the rhythm of
// speech regardless of waveform details.
inline std::vector<float> envelope(const std::vector<float>& x, size_t offset = 0) {
  std::vector<float> env;
  for (size_t i = offset; i + 480 <= x.size(); i += 480) {
    double s = 0;
    for (size_t j = 0; j < 480; ++j) s += double(x[i + j]) * x[i + j];
    env.push_back(static_cast<float>(std::max(10 * std::log10(s / 480 + 1e-12), -70.0) + 70.0));
  }
  return env;
}

}  // namespace tl::media::testing
