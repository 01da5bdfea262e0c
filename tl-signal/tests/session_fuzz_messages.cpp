// Fuzz target: parsing SignalMessage and PreKeySignalMessage from arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "session/message.hpp"
#include "tl/signal/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tl::crypto::ByteView bytes(data, size);
  // Each parser gets its own try, so a SignalError from the first still lets the second run on the
  // same bytes; other exceptions escape.
  try {
    tl::signal::session::parse_signal_message(bytes);
  } catch (const tl::signal::SignalError&) {
  }
  try {
    tl::signal::session::parse_pre_key_signal_message(bytes);
  } catch (const tl::signal::SignalError&) {
  }
  return 0;
}
