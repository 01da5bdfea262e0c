/*
 * Keeps a token bucket per key. A new key starts with burst tokens, tokens refill at per_second up
 * to burst, and each call spends cost tokens or is refused.
 */
#include "tl/server/rate_limiter.hpp"

#include <algorithm>

namespace tl::server {

bool RateLimiter::allow_at(const std::string& key, Clock::time_point now, double cost) {
  auto it = buckets_.find(key);
  if (it == buckets_.end()) {
    if (buckets_.size() >= max_keys_) prune(now);
    if (buckets_.size() >= max_keys_) return false;  // under a flood of new keys, refuse
    it = buckets_.emplace(key, Bucket{rate_.burst, now}).first;
  }
  Bucket& b = it->second;
  double elapsed = std::chrono::duration<double>(now - b.updated).count();
  if (elapsed > 0) {
    b.tokens = std::min(rate_.burst, b.tokens + elapsed * rate_.per_second);
    b.updated = now;
  }
  if (b.tokens < cost) return false;
  b.tokens -= cost;
  return true;
}

void RateLimiter::prune(Clock::time_point now) {
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    double elapsed = std::chrono::duration<double>(now - it->second.updated).count();
    // A bucket that would already be full is dropped, since a new bucket for that key starts at
    // that same level.
    if (it->second.tokens + elapsed * rate_.per_second >= rate_.burst) {
      it = buckets_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tl::server
