// The Range header of downloads.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tl/server/byte_range.hpp"

// The first four bytes give the file size in host byte order, and the rest is the header. A
// partial answer must be non-empty and lie wholly inside the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t file_size = 0;
  std::memcpy(&file_size, data, 4);
  std::string_view header(reinterpret_cast<const char*>(data + 4), size - 4);
  auto r = tl::server::parse_range(header, file_size);
  if (r.kind == tl::server::RangeAnswer::kPartial) {
    if (r.length == 0 || r.first >= file_size || r.first + r.length > file_size) std::abort();
  }
  return 0;
}
