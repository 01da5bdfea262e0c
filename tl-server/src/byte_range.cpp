/*
 * Parses a single-range "bytes=" header against a file size into a first byte and a length.
 * Multiple ranges, other units and malformed text give a default answer, which download serves as
 * the whole file. Ranges starting at or past the end, or empty suffixes, are unsatisfiable.
 */
#include "tl/server/byte_range.hpp"

#include <charconv>

namespace tl::server {
namespace {

// Takes digits only, at most 19 of them, so any accepted value fits in uint64.
bool number(std::string_view t, uint64_t& out) {
  if (t.empty() || t.size() > 19) return false;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && p == t.data() + t.size();
}

}  // namespace

RangeAnswer parse_range(std::string_view h, uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  if (h.substr(0, unit.size()) != unit) return {};
  h.remove_prefix(unit.size());
  if (h.find(',') != std::string_view::npos) return {};
  auto dash = h.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view a = h.substr(0, dash);
  std::string_view b = h.substr(dash + 1);
  uint64_t first = 0;
  uint64_t last = 0;
  // The suffix form "-N" means the last N bytes. With size 1000, "-200" gives first 800 and length
  // 200, and "-5000" is cut to the whole file.
  if (a.empty()) {
    uint64_t suffix = 0;
    if (!number(b, suffix)) return {};
    if (suffix == 0 || size == 0) return {RangeAnswer::kUnsatisfiable, 0, 0};
    if (suffix > size) suffix = size;
    return {RangeAnswer::kPartial, size - suffix, suffix};
  }
  if (!number(a, first)) return {};
  // The open-ended form "500-" runs to the last byte, so size 1000 gives length 500.
  if (b.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else {
    if (!number(b, last) || last < first) return {};
  }
  if (first >= size) return {RangeAnswer::kUnsatisfiable, 0, 0};
  // An end past the file is clipped, so "0-5000" on 1000 bytes gives length 1000.
  if (last >= size) last = size - 1;
  return {RangeAnswer::kPartial, first, last - first + 1};
}

}  // namespace tl::server
