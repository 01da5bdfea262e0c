// Fuzz target: sealed envelopes opened with a fixed key (first byte even), and sealed contents
// with their embedded sender and server certificates (first byte odd).
#include <array>

#include "tl/signal/error.hpp"
#include "tl/signal/sealed_sender.hpp"

using namespace tl::signal;

namespace {

const IdentityKeyPair& recipient() {
  static const IdentityKeyPair pair = [] {
    std::array<uint8_t, kPrivateKeySize> bytes;
    bytes.fill(0x42);
    KeyPair keys = KeyPair::from_private(PrivateKey::deserialize(bytes));
    return IdentityKeyPair(keys.public_key, std::move(keys.private_key));
  }();
  return pair;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const tl::crypto::ByteView input(data + 1, size - 1);
  try {
    if (data[0] & 1) {
      const auto content = UnidentifiedSenderMessageContent::deserialize(input);
      // Whatever parsed must write out and read back to the same content.
      const auto again = UnidentifiedSenderMessageContent::deserialize(content.serialize());
      if (again.contents() != content.contents() || again.type() != content.type())
        __builtin_trap();
    } else {
      sealed_sender_decrypt_to_usmc(input, recipient());
    }
  } catch (const SignalError&) {
  }
  return 0;
}
