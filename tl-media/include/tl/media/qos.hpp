#pragma once
// Send-rate control for a shared screen: learns round trips and delivered bytes from the
// receiver's acks and sets the target frame rate, the encoder bit rate and how many frames may
// be unacknowledged at once. A pure calculator: the caller supplies every time stamp.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace tl::media {

class Qos {
 public:
  using Clock = std::chrono::steady_clock;
  using Instant = Clock::time_point;
  using Duration = std::chrono::nanoseconds;

  static constexpr uint32_t kStartFps = 30;
  static constexpr uint32_t kStartKbps = 5000;
  static constexpr uint32_t kMinFps = 5;
  static constexpr uint32_t kMaxFps = 60;
  static constexpr uint32_t kMinKbps = 600;
  static constexpr uint32_t kMaxKbps = 12000;

  void delay(Instant now, Duration round_trip);
  void acked(Instant now, uint64_t bytes);
  uint32_t max_in_flight();
  // Once a second; `oldest_unacked` is the age of the oldest unacknowledged frame. Returns
  // whether the bit rate changed.
  bool second(Instant now, std::optional<Duration> oldest_unacked);
  void set_limited() { limited_ = true; }

  uint32_t fps() const { return fps_; }
  uint32_t rate_kbps() const { return rate_; }

  // The upper median: index n/2 of the sorted list.
  static std::optional<Duration> median(std::vector<Duration> samples);

 private:
  struct Cache {
    Instant oldest;
    Instant newest;
    size_t count;
    uint32_t fps;
    uint32_t limit;
  };
  void lower_fps();
  std::optional<Duration> smallest_delay() const;

  std::deque<std::pair<Instant, Duration>> delays_;
  std::deque<std::pair<Instant, uint64_t>> acked_;
  std::optional<Instant> first_ack_;
  uint32_t fps_ = kStartFps;
  uint32_t rate_ = kStartKbps;
  uint32_t good_ = 0;
  uint32_t cuts_ = 0;
  uint32_t since_cut_ = UINT32_MAX;
  bool limited_ = false;
  std::optional<Cache> cache_;
};

}  // namespace tl::media
