// Fuzz target: signed pre-key records.
#include <cstdlib>

#include "tl/signal/certificate.hpp"
#include "tl/signal/error.hpp"
#include "tl/signal/records.hpp"

using namespace tl::signal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tl::crypto::ByteView input(data, size);
  try {
    const SignedPreKeyRecord record = SignedPreKeyRecord::deserialize(input);
    const SignedPreKeyRecord again = SignedPreKeyRecord::deserialize(record.serialize().view());
    // Serializing and parsing again must keep the id, timestamp and signature. A change aborts and
    // is reported as a crash, while unparsable input only throws SignalError.
    if (again.id() != record.id() || again.timestamp() != record.timestamp() ||
        again.signature() != record.signature()) {
      std::abort();
    }
  } catch (const SignalError&) {
  }
  return 0;
}
