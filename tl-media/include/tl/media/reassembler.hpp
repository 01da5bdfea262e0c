#pragma once
// Joins the fragments of received video frames. Keeps at most six frames in progress, hands on
// a frame only when it is complete and decodable (a key frame, or the delta frame right after
// the last delivered one), and notes when a key frame is needed.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tl::media {

struct CompletedFrame {
  std::vector<uint8_t> bytes;
  uint32_t counter = 0;
  bool delta = false;
};

class Reassembler {
 public:
  static constexpr size_t kMaxPartials = 6;
  static constexpr size_t kMaxBytes = 8388608;

  std::optional<CompletedFrame> add(uint32_t counter, uint16_t index, uint16_t count,
                                    bool key_frame, std::vector<uint8_t> bytes);
  // Forgets everything, as for a restarted sender.
  void reset();

  bool waiting_for_key() const { return waiting_for_key_; }
  void set_waiting_for_key() { waiting_for_key_ = true; }
  std::optional<uint32_t> last_delivered() const { return last_; }
  size_t partials() const { return partials_.size(); }

  // When the last key-frame request went out (kept here for the session's pacing of asks).
  std::optional<std::chrono::steady_clock::time_point> last_ask;

 private:
  struct Partial {
    std::vector<std::optional<std::vector<uint8_t>>> slots;
    size_t filled = 0;
    size_t total = 0;
    uint16_t count = 0;
    bool key_frame = false;
  };
  void trim();

  std::optional<uint32_t> last_;
  std::map<uint32_t, Partial> partials_;
  bool waiting_for_key_ = true;
};

}  // namespace tl::media
