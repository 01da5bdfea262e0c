// Fuzz target: decrypting arbitrary bytes, as either kind of message, with a real session in
// place. Nothing may crash and a failure may not change the stores. The first input byte
// picks the kind, and whether the rest is the message itself or a change (XOR) applied to a
// genuine message of that kind, which reaches the checks behind the parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "session_fixture.hpp"

namespace {

using tl::signal::testing::Device;

struct World {
  Device alice{"9d0652a3-dcc3-4d11-975f-74d61598733f", 1};
  Device bob{"796abedb-ca4e-4f18-8803-1fde5b921f9f", 2};
  World() {
    alice.process(bob.bundle(), bob.address);
    pre_key = alice.encrypt_to(bob, tl::signal::testing::text("seed"));
    bob.decrypt_from(alice, pre_key);
    alice.decrypt_from(bob, bob.encrypt_to(alice, tl::signal::testing::text("answer")));
    whisper = alice.encrypt_to(bob, tl::signal::testing::text("genuine"));
  }
  tl::signal::Ciphertext pre_key;
  tl::signal::Ciphertext whisper;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size == 0) return 0;
  const auto kind =
      (data[0] & 1) ? tl::signal::MessageType::pre_key : tl::signal::MessageType::whisper;
  tl::signal::Ciphertext message{kind, tl::crypto::Bytes(data + 1, data + size)};
  if (data[0] & 2) {
    message.body =
        kind == tl::signal::MessageType::pre_key ? world.pre_key.body : world.whisper.body;
    for (size_t i = 1; i < size && i - 1 < message.body.size(); ++i) message.body[i - 1] ^= data[i];
    if (data[0] & 4)
      message.body.resize(message.body.size() - (data[0] >> 3) % message.body.size());
  }
  const auto before = world.bob.stores.contents();
  try {
    world.bob.decrypt_from(world.alice, message);
  } catch (const tl::signal::SignalError&) {
    if (world.bob.stores.contents() != before) std::abort();
  }
  return 0;
}
