// Arbitrary fragment sequences through the reassembler: bounded state, and every delivered
// frame decodable (a key frame, or the delta right after the last delivered frame).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tl/media/reassembler.hpp"

using namespace tl::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reassembler r;
  int64_t last = -1;  // the last delivered counter, -1 for none
  size_t at = 0;
  while (at + 5 <= size) {
    const uint32_t counter = data[at];
    const uint16_t index = data[at + 1] & 0x07;
    const uint16_t count = data[at + 2] & 0x07;
    const bool key = (data[at + 3] & 1) != 0;
    const size_t len = std::min<size_t>(data[at + 4], size - at - 5);
    const bool restart = (data[at + 3] & 0x80) != 0;
    std::vector<uint8_t> bytes(data + at + 5, data + at + 5 + len);
    at += 5 + len;
    if (restart) {
      r.reset();
      last = -1;
    }
    const auto frame = r.add(counter, index, count, key, std::move(bytes));
    if (r.partials() > Reassembler::kMaxPartials) __builtin_trap();
    if (frame) {
      if (frame->counter != counter) __builtin_trap();
      if (frame->counter <= last) __builtin_trap();
      if (frame->delta && (last < 0 || frame->counter != last + 1)) __builtin_trap();
      if (frame->bytes.size() > Reassembler::kMaxBytes) __builtin_trap();
      last = frame->counter;
    }
  }
  return 0;
}
