#pragma once
// The HTTP Range header for downloads: one range of bytes ("bytes=first-last", "bytes=first-"
// or "bytes=-suffix").

#include <cstdint>
#include <string_view>

namespace tl::server {

struct RangeAnswer {
  enum Kind { kWhole, kPartial, kUnsatisfiable } kind = kWhole;
  uint64_t first = 0;
  uint64_t length = 0;
};

// For a file of `size` bytes. An absent, malformed or multi-range header means the whole file
// (servers may ignore Range); a well-formed range that starts past the end is unsatisfiable.
RangeAnswer parse_range(std::string_view header, uint64_t size);

}  // namespace tl::server
