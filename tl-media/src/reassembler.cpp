/*
 * Rebuilds frames from numbered fragments, grouped by frame counter. A completed frame is returned
 * only if it is a key frame, or a delta that directly follows the last completed frame while no
 * key frame is awaited. A gap, a trim beyond kMaxPartials or reset() makes it wait for the next
 * key frame.
 */
#include "tl/media/reassembler.hpp"

namespace tl::media {

void Reassembler::reset() {
  partials_.clear();
  last_.reset();
  last_ask.reset();
  waiting_for_key_ = true;
}

void Reassembler::trim() {
  while (partials_.size() > kMaxPartials) {
    partials_.erase(partials_.begin());
    waiting_for_key_ = true;
  }
}

std::optional<CompletedFrame> Reassembler::add(uint32_t counter, uint16_t index, uint16_t count,
                                               bool key_frame, std::vector<uint8_t> bytes) {
  // Counters at or below the last completed frame are late or repeated and are dropped.
  if (last_ && counter <= *last_) return std::nullopt;
  auto it = partials_.find(counter);
  if (it == partials_.end()) {
    if (count == 0) return std::nullopt;  // a frame of no fragments can never complete
    Partial p;
    p.slots.resize(count);
    p.count = count;
    p.key_frame = key_frame;
    it = partials_.emplace(counter, std::move(p)).first;
  }
  Partial& p = it->second;
  // Fragments that disagree with the first one seen for this counter, duplicate slots and frames
  // past kMaxBytes are dropped.
  if (count != p.count || key_frame != p.key_frame || index >= p.count || p.slots[index] ||
      p.total + bytes.size() > kMaxBytes) {
    trim();
    return std::nullopt;
  }
  p.total += bytes.size();
  p.slots[index] = std::move(bytes);
  ++p.filled;
  if (p.filled < p.count) {
    trim();
    return std::nullopt;
  }

  CompletedFrame frame;
  frame.counter = counter;
  frame.delta = !p.key_frame;
  frame.bytes.reserve(p.total);
  for (auto& slot : p.slots) frame.bytes.insert(frame.bytes.end(), slot->begin(), slot->end());
  // Also discards every unfinished frame ordered before this one; the gap check below then notices
  // the skipped counter.
  partials_.erase(partials_.begin(), std::next(it));

  const std::optional<uint32_t> previous = last_;
  last_ = counter;
  if (!frame.delta) {
    waiting_for_key_ = false;
    return frame;
  }
  // At UINT32_MAX the + 1 would wrap, so that case is treated as a gap.
  if (!previous || *previous == UINT32_MAX || counter != *previous + 1) {
    waiting_for_key_ = true;
    return std::nullopt;
  }
  if (waiting_for_key_) return std::nullopt;
  return frame;
}

}  // namespace tl::media
