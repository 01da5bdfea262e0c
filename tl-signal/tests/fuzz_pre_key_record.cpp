// Fuzz target: one-time pre-key records.
#include <cstdlib>

#include "tl/signal/certificate.hpp"
#include "tl/signal/error.hpp"
#include "tl/signal/records.hpp"

using namespace tl::signal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tl::crypto::ByteView input(data, size);
  try {
    const PreKeyRecord record = PreKeyRecord::deserialize(input);
    const PreKeyRecord again = PreKeyRecord::deserialize(record.serialize().view());
    // A parsed record must parse again from its own serialization with the same id and public key;
    // abort turns any difference into a crash the fuzzer reports.
    if (again.id() != record.id() ||
        !(again.key_pair().public_key == record.key_pair().public_key)) {
      std::abort();
    }
  } catch (const SignalError&) {
  }
  return 0;
}
