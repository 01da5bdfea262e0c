/*
 * Every helper throws SpqrError with a shared prefix and never returns, so a guard such as if
 * (bad) fail_state(); needs no else branch. The wrappers fix the exact text for each kind of
 * failure.
 */
#pragma once
// Failures of the post-quantum ratchet, with the texts peers and logs use.

#include <cstdint>
#include <string>
#include <string_view>

#include "tl/signal/spqr.hpp"

namespace tl::signal::spqr {

[[noreturn]] inline void fail(std::string_view reason) {
  throw SpqrError("post-quantum ratchet error: " + std::string(reason));
}

[[noreturn]] inline void fail_decode() {
  fail("message decode failed");
}
[[noreturn]] inline void fail_state() {
  fail("invalid state");
}
[[noreturn]] inline void fail_epoch(uint64_t epoch) {
  fail("epoch not in valid range: " + std::to_string(epoch));
}
[[noreturn]] inline void fail_mac() {
  fail("MAC verification failed");
}
[[noreturn]] inline void fail_erroneous() {
  fail("Erroneous data received from remote party");
}

}  // namespace tl::signal::spqr
