/*
 * Writes startup timing lines to stderr while tracing is switched on, each stamped with
 * milliseconds since the process started. The start is read once from /proc/self/stat on the boot
 * clock and cached, and enable(true) reads it up front so later marks need no file access.
 * Wall-clock times from elsewhere are mapped onto the same scale through process_start_epoch_ms.
 */
#include "tl/desktop/trace.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace tl::desktop::trace {
namespace {

// Atomic, so tracing can be switched from one thread while another thread marks.
std::atomic<bool> on{false};

double now_ms(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The process's start in milliseconds of CLOCK_BOOTTIME (field 22 of /proc/self/stat, in
// clock ticks); the current instant when it cannot be read.
double start_boot_ms() {
  // Computed on the first call only. If the file cannot be parsed, elapsed times count from that
  // first call instead.
  static const double start = [] {
    std::ifstream in("/proc/self/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name in field 2 is parenthesised and may hold spaces, so fields are counted
    // after the last ')'. Skipping ") " makes field 3 the first one read.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return now_ms(CLOCK_BOOTTIME);
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // Reads fields 3 through 22, leaving the start time in field.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    try {
      // Ticks to milliseconds: 250 ticks at 100 per second gives 2500 ms. When sysconf gives no
      // positive rate, 100 is assumed.
      return std::stod(field) * 1000.0 / static_cast<double>(ticks > 0 ? ticks : 100);
    } catch (...) {
      return now_ms(CLOCK_BOOTTIME);
    }
  }();
  return start;
}

}  // namespace

void enable(bool value) {
  if (value) (void)start_boot_ms();
  on = value;
}

bool enabled() {
  return on.load();
}

int64_t since_start_ms() {
  return static_cast<int64_t>(now_ms(CLOCK_BOOTTIME) - start_boot_ms());
}

double process_start_epoch_ms() {
  // Wall-clock now minus the time elapsed since start: if the process started 1500 ms ago, this
  // returns the realtime instant 1500 ms back.
  return now_ms(CLOCK_REALTIME) - (now_ms(CLOCK_BOOTTIME) - start_boot_ms());
}

void mark(std::string_view step) {
  if (!on) return;
  std::fprintf(stderr, "startup: %lld %.*s\n", static_cast<long long>(since_start_ms()),
               static_cast<int>(step.size()), step.data());
}

void mark_at_epoch(std::string_view step, double epoch_ms) {
  if (!on) return;
  // Shown relative to the process start, so a step stamped in wall-clock time lines up with the
  // output of mark.
  std::fprintf(stderr, "startup: %lld %.*s\n",
               static_cast<long long>(epoch_ms - process_start_epoch_ms()),
               static_cast<int>(step.size()), step.data());
}

}  // namespace tl::desktop::trace
