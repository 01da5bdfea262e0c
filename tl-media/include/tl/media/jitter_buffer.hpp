#pragma once
// Orders received audio packets by counter and decides, once per 20 ms, what to play: a
// packet, a loss to conceal, or nothing. Prebuffers `depth` packets before (re)starting and
// raises the depth when packets arrive late.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tl::media {

class JitterBuffer {
 public:
  static constexpr unsigned kInitialDepth = 3;
  static constexpr unsigned kMaxDepth = 10;
  static constexpr size_t kMaxPackets = 20;
  static constexpr uint32_t kMissLimit = 10;

  enum class Kind { Nothing, Lost, Packet };
  struct Popped {
    Kind kind = Kind::Nothing;
    uint32_t counter = 0;
    std::vector<uint8_t> payload;
  };

  void push(uint32_t counter, std::vector<uint8_t> payload);
  Popped pop();

  std::optional<uint32_t> next() const { return next_; }
  std::optional<uint32_t> played() const { return played_; }
  unsigned depth() const { return depth_; }
  bool started() const { return started_; }
  size_t size() const { return packets_.size(); }
  uint32_t misses() const { return misses_; }
  // The payload stored under `counter`, if any (for inspection).
  const std::vector<uint8_t>* find(uint32_t counter) const;

 private:
  void insert(uint32_t counter, std::vector<uint8_t> payload);

  std::optional<uint32_t> next_;
  std::optional<uint32_t> played_;
  std::map<uint32_t, std::vector<uint8_t>> packets_;
  unsigned depth_ = kInitialDepth;
  uint32_t misses_ = 0;
  bool started_ = false;
};

}  // namespace tl::media
