// Fuzz target: reading a stored session record. Whatever reads must write back to bytes that
// read again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "session/record.hpp"
#include "tl/signal/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tl::signal::session::SessionRecord;
  try {
    const SessionRecord record = SessionRecord::deserialize(tl::crypto::ByteView(data, size));
    const tl::crypto::SecretBytes once = record.serialize();
    const tl::crypto::SecretBytes twice = SessionRecord::deserialize(once.view()).serialize();
    if (!tl::crypto::equal_ct(once.view(), twice.view())) std::abort();
  } catch (const tl::signal::SignalError&) {
  }
  return 0;
}
