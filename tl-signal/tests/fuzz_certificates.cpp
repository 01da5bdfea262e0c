// Fuzz target: server and sender certificates (first byte picks which).
#include <cstdlib>

#include "tl/signal/certificate.hpp"
#include "tl/signal/error.hpp"
#include "tl/signal/records.hpp"

using namespace tl::signal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tl::crypto::ByteView input(data, size);
  try {
    // An odd first byte selects a server certificate; anything else, including empty input,
    // selects a sender certificate parsed from the bytes after it.
    if (size > 0 && data[0] & 1) {
      const ServerCertificate cert = ServerCertificate::deserialize(input.subspan(1));
      cert.validate(cert.key());
    } else {
      const SenderCertificate cert =
          SenderCertificate::deserialize(input.empty() ? input : input.subspan(1));
      // Validating against its own signer key and expiry sends parsed input through the signature
      // checks as well.
      cert.validate(cert.signer().key(), cert.expires());
    }
  } catch (const SignalError&) {
  }
  return 0;
}
