/*
 * Orders packets by counter for playback: push files them and adapts the start depth, while pop
 * yields the next counter's packet, a Lost marker or nothing. Playback starts once depth_ packets
 * are buffered and resets after kMissLimit misses with nothing buffered. Until the next start,
 * played_ rejects any counter at or before the last one played.
 */
#include "tl/media/jitter_buffer.hpp"

#include <algorithm>

namespace tl::media {

// Past kMaxPackets the oldest entries are evicted and next_ moves beyond them.
void JitterBuffer::insert(uint32_t counter, std::vector<uint8_t> payload) {
  packets_.insert_or_assign(counter, std::move(payload));
  while (packets_.size() > kMaxPackets) {
    const uint32_t smallest = packets_.begin()->first;
    packets_.erase(packets_.begin());
    next_ = smallest + 1;
  }
}

void JitterBuffer::push(uint32_t counter, std::vector<uint8_t> payload) {
  if (!started_ && played_ && counter < *played_) return;  // older than before a resync
  if (!next_ || (counter < *next_ && !started_)) {
    next_ = counter;
    insert(counter, std::move(payload));
    return;
  }
  if (counter >= *next_) {
    insert(counter, std::move(payload));
    return;
  }
  // Late: playback has already passed this counter.
  if (packets_.empty() && misses_ > 0 && (!played_ || counter >= *played_)) {
    next_ = counter;
    insert(counter, std::move(payload));
    return;
  }
  // A packet arriving after its slot has passed raises the buffering depth used at the next start.
  depth_ = std::min(depth_ + 1, kMaxDepth);
}

JitterBuffer::Popped JitterBuffer::pop() {
  if (!next_) return {};
  if (!started_) {
    if (packets_.size() < depth_) return {};
    started_ = true;
  }
  const uint32_t n = *next_;
  next_ = n + 1;
  if (const auto it = packets_.find(n); it != packets_.end()) {
    Popped out{Kind::Packet, n, std::move(it->second)};
    packets_.erase(it);
    misses_ = 0;
    played_ = n + 1;
    return out;
  }
  const uint32_t m = misses_;
  ++misses_;
  if (m < kMissLimit || !packets_.empty()) {
    if (!packets_.empty()) {
      const uint32_t s = packets_.begin()->first;
      // Widened so that n + 10 cannot wrap. At n = 100, a smallest buffered 115 jumps ahead, while
      // 105 reports 100 to 104 as Lost within the miss limit.
      if (static_cast<uint64_t>(s) > static_cast<uint64_t>(n) + 10) {
        next_ = s;  // skip a long gap
        return {};
      }
    }
    if (m < kMissLimit) return {Kind::Lost, n, {}};
    return {};
  }
  next_.reset();
  started_ = false;
  return {};
}

const std::vector<uint8_t>* JitterBuffer::find(uint32_t counter) const {
  const auto it = packets_.find(counter);
  return it == packets_.end() ? nullptr : &it->second;
}

}  // namespace tl::media
