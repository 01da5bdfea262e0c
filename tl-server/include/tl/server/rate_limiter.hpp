#pragma once
// Token buckets per key (an address or a device). Each check takes one token; an empty bucket
// answers false. The number of keys is bounded: idle full buckets are dropped first.

#include <chrono>
#include <string>
#include <unordered_map>

#include "tl/server/limits.hpp"

namespace tl::server {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimiter(Rate rate, size_t max_keys = 100000) : rate_(rate), max_keys_(max_keys) {}

  bool allow(const std::string& key, double cost = 1.0) {
    return allow_at(key, Clock::now(), cost);
  }
  bool allow_at(const std::string& key, Clock::time_point now, double cost = 1.0);

 private:
  struct Bucket {
    double tokens;
    Clock::time_point updated;
  };
  void prune(Clock::time_point now);

  Rate rate_;
  size_t max_keys_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace tl::server
