// Fuzz target: identity key pair records.
#include <cstdlib>

#include "tl/signal/certificate.hpp"
#include "tl/signal/error.hpp"
#include "tl/signal/records.hpp"

using namespace tl::signal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tl::crypto::ByteView input(data, size);
  try {
    const IdentityKeyPair pair = IdentityKeyPair::deserialize(input);
    // What parses must survive its own serialization unchanged.
    const IdentityKeyPair again = IdentityKeyPair::deserialize(pair.serialize().view());
    if (!(again.public_key() == pair.public_key())) std::abort();
  } catch (const SignalError&) {
  }
  return 0;
}
