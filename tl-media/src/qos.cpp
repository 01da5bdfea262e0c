/*
 * Adapts a sender's bitrate and frame rate from feedback. delay() and acked() keep windows of
 * round-trip samples (10 s) and acknowledged bytes (2 s). second() decides on each call whether to
 * raise, hold or cut rate_ and fps_, judging stalls first, then delivery shortfalls, then queueing
 * delay. max_in_flight() turns the delays and fps_ into a frame budget. second() reads and clears
 * limited_ on every call.
 */
#include "tl/media/qos.hpp"

#include <algorithm>

namespace tl::media {

using namespace std::chrono_literals;

void Qos::delay(Instant now, Duration round_trip) {
  // The 5 ms floor keeps the minimum delay, and every threshold built on it, above zero.
  delays_.emplace_back(now, std::max<Duration>(round_trip, 5ms));
  while (!delays_.empty() && now - delays_.front().first > 10s) delays_.pop_front();
}

void Qos::acked(Instant now, uint64_t bytes) {
  if (bytes == 0) return;
  if (!first_ack_) first_ack_ = now;
  acked_.emplace_back(now, bytes);
  while (!acked_.empty() && now - acked_.front().first > 2s) acked_.pop_front();
}

// Takes the samples by value because nth_element reorders them; with an even count it returns the
// upper middle, e.g. index 2 of four samples.
std::optional<Qos::Duration> Qos::median(std::vector<Duration> samples) {
  if (samples.empty()) return std::nullopt;
  const size_t mid = samples.size() / 2;
  std::nth_element(samples.begin(), samples.begin() + static_cast<ptrdiff_t>(mid), samples.end());
  return samples[mid];
}

std::optional<Qos::Duration> Qos::smallest_delay() const {
  if (delays_.empty()) return std::nullopt;
  Duration m = delays_.front().second;
  for (const auto& [t, d] : delays_) m = std::min(m, d);
  return m;
}

// The result is cached until fps_ or the delay window changes. The window is min(p90, 2 × minimum)
// + 250 ms, or 450 ms with no samples, and the limit is ceil(fps × window) kept within 4..90.
// Example: 30 fps with a 40 ms minimum and a 100 ms p90 gives 80 + 250 = 330 ms and 9.9, so 10.
uint32_t Qos::max_in_flight() {
  if (cache_ && cache_->fps == fps_ && cache_->count == delays_.size() &&
      (delays_.empty() ||
       (cache_->oldest == delays_.front().first && cache_->newest == delays_.back().first))) {
    return cache_->limit;
  }
  Duration window = 450ms;
  if (!delays_.empty()) {
    std::vector<Duration> sorted;
    sorted.reserve(delays_.size());
    for (const auto& [t, d] : delays_) sorted.push_back(d);
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const Duration p90 = sorted[std::min(n - 1, 9 * n / 10)];
    window = std::min(p90, 2 * sorted.front()) + 250ms;
  }
  // ceil(fps × window) in whole nanoseconds.
  const auto ns = static_cast<uint64_t>(window.count()) * fps_;
  uint64_t limit = (ns + 999'999'999) / 1'000'000'000;
  limit = std::clamp<uint64_t>(limit, 4, 90);
  Cache c{};
  if (!delays_.empty()) {
    c.oldest = delays_.front().first;
    c.newest = delays_.back().first;
  }
  c.count = delays_.size();
  c.fps = fps_;
  c.limit = static_cast<uint32_t>(limit);
  cache_ = c;
  return c.limit;
}

void Qos::lower_fps() {
  // Cuts by a fifth but never below 15, and leaves rates already at or below 15 alone: 30 → 24, 16
  // → 15, 10 stays 10.
  fps_ = std::max(fps_ * 4 / 5, std::min(fps_, 15u));
}

// Returns whether rate_ changed. A stall wins over a delivery shortfall, which wins over the delay
// rules.
bool Qos::second(Instant now, std::optional<Duration> oldest_unacked) {
  const uint32_t r = rate_;
  const bool limited = limited_;
  limited_ = false;
  const auto finish = [&] {
    if (since_cut_ != UINT32_MAX) ++since_cut_;
    return rate_ != r;
  };

  const auto smallest = smallest_delay();
  const Duration stall = smallest ? std::max<Duration>(3 * *smallest, 1500ms) : Duration(1500ms);

  std::optional<uint32_t> delivered;
  if (first_ack_ && now - *first_ack_ >= 2s) {
    uint64_t sum = 0;
    bool overflow = false;
    for (const auto& [t, b] : acked_) {
      // acked_ is trimmed only inside acked(), so entries more than 2 s older than now may still
      // be present.
      if (now - t > 2s) continue;
      if (sum > UINT64_MAX - b) overflow = true;
      sum += b;
    }
    // bytes × 8 / 2 s / 1000 = bytes / 250 kbit/s
    const uint64_t d = sum / 250;
    // Example: 250 000 bytes in the window gives 1000 kbit/s; on overflow delivered stays empty
    // and the delivery rules are skipped.
    if (!overflow && d <= UINT32_MAX) delivered = static_cast<uint32_t>(d);
  }

  if (oldest_unacked && *oldest_unacked >= stall) {
    good_ = 0;
    cuts_ = 0;
    fps_ = std::max(3 * fps_ / 4, kMinFps);
    rate_ = std::max(static_cast<uint32_t>(3ull * r / 5), kMinKbps);
    return finish();
  }

  if (limited && delivered && *delivered < static_cast<uint32_t>(9ull * r / 10)) {
    since_cut_ = 0;
    const uint32_t n = cuts_;
    good_ = 0;
    cuts_ = n + 1;
    // The new rate is 90% of delivered and never above the old rate; a fourth consecutive cut, or
    // a second one at or below 1500 kbit/s, also lowers fps.
    rate_ = std::min(std::max(static_cast<uint32_t>(9ull * *delivered / 10), kMinKbps), r);
    if (n >= 3 || (n >= 1 && rate_ <= 1500)) lower_fps();
    return finish();
  }

  if (delays_.empty() || now - delays_.back().first > 1s) return finish();
  std::vector<Duration> recent_set;
  std::vector<Duration> older_set;
  for (const auto& [t, d] : delays_) (now - t <= 1s ? recent_set : older_set).push_back(d);
  if (recent_set.empty()) return finish();
  const Duration base = *smallest;
  const Duration recent = *median(recent_set);
  const Duration older = older_set.empty() ? recent : *median(older_set);
  const Duration growth = std::max<Duration>(recent - older, Duration::zero());
  const Duration excess = std::max<Duration>(recent - base, Duration::zero());
  // With a 40 ms minimum: a = 54 ms, b = 110 ms, c = 600 ms. Growth is the recent median minus the
  // older median, and excess is the recent median minus the minimum.
  const Duration a = base / 10 + 50ms;
  const Duration b = base / 4 + 100ms;
  const Duration c = std::max<Duration>(3 * base / 2, 600ms);

  if (excess < c && growth < a) {
    ++good_;
    cuts_ = 0;
    fps_ = std::min(fps_ + std::max(fps_ / 5, 3u), kMaxFps);
    uint32_t next = std::min(static_cast<uint32_t>(r + r / 8), kMaxKbps);
    // Within 10 calls of a delivery cut, the step is capped at 110% of delivered but never drops
    // below r: with r = 1000 and delivered 900 the rate holds at 1000.
    if (since_cut_ < 10 && delivered) {
      next = std::min(std::max(static_cast<uint32_t>(11ull * *delivered / 10), r), next);
    }
    rate_ = next;
    return finish();
  }
  if (excess < c && growth < b) {
    good_ = 0;
    cuts_ = 0;
    return finish();
  }
  const uint32_t n = cuts_;
  good_ = 0;
  cuts_ = n + 1;
  // Large excess cuts to 75%, while growth alone cuts to 85% only from the second consecutive cut.
  // Neither goes below 1500 kbit/s, and a rate already at or below that stays unchanged while
  // cuts_ still counts.
  const uint32_t floor = std::min(r, 1500u);
  if (excess >= c) {
    rate_ = std::max(static_cast<uint32_t>(3ull * r / 4), floor);
  } else if (n > 0) {
    rate_ = std::max(static_cast<uint32_t>(17ull * r / 20), floor);
  }
  if ((r > 1500 && n >= 3) || (r <= 1500 && n >= 1)) lower_fps();
  return finish();
}

}  // namespace tl::media
