// Fuzz target: engine decrypt of arbitrary bytes, and of real messages with bytes flipped, as a
// ratchet message or a pre-key message. No input may crash, and a failed decrypt must leave the
// store exactly as it was, even without the call layer's roll-back.
#include <cstdlib>

#include "tl/crypto/base64.hpp"
#include "tl/engine/calls.hpp"
#include "tl/engine/sessions.hpp"

using namespace tl::engine;
using nlohmann::json;

namespace {

struct Seed {
  MemKv::Map bob;             // Bob's store after talking with Alice
  tl::crypto::Bytes pre_key;  // a pre-key message from Alice Bob has not read
  tl::crypto::Bytes ratchet;  // a ratchet message from Alice Bob has not read
};

json must(MemKv& kv, Linking& linking, std::string_view method, const json& args) {
  auto r = calls::mem_engine_call(kv, linking, method, args);
  if (!r.ok()) std::abort();
  return *r.value;
}

tl::crypto::Bytes body(const json& message) {
  return *tl::crypto::base64_decode(message["body"].get<std::string>());
}

Seed make_seed() {
  MemKv alice, bob;
  Linking linking;
  must(alice, linking, "createIdentity", {{"preKeyCount", 1}});
  must(alice, linking, "setAccountId", {{"accountId", "alice"}});
  const json up = must(bob, linking, "createIdentity", {{"preKeyCount", 1}});
  must(bob, linking, "setAccountId", {{"accountId", "bob"}});
  const json bundle = {{"deviceId", 1},
                       {"registrationId", up["registrationId"]},
                       {"identityKey", up["identityKey"]},
                       {"signedPreKey", up["signedPreKey"]},
                       {"preKey", up["preKeys"][0]},
                       {"kyberPreKey", up["kyberPreKeys"][0]}};
  must(alice, linking, "processBundle", {{"name", "bob"}, {"bundle", bundle}});
  const json hi = {{"name", "bob"}, {"plaintext", "aGk="}};
  const json first = must(alice, linking, "encrypt", hi);
  const json second = must(alice, linking, "encrypt", hi);
  must(bob, linking, "decrypt", {{"type", 3}, {"name", "alice"}, {"body", first["body"]}});
  const json reply = must(bob, linking, "encrypt", {{"name", "alice"}, {"plaintext", "aGk="}});
  must(alice, linking, "decrypt", {{"type", 2}, {"name", "bob"}, {"body", reply["body"]}});
  const json later = must(alice, linking, "encrypt", hi);
  return {bob.entries(), body(second), body(later)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Seed seed = make_seed();
  if (size == 0) return 0;
  const auto type =
      (data[0] & 1) ? tl::signal::MessageType::pre_key : tl::signal::MessageType::whisper;
  tl::crypto::Bytes input(data + 1, data + size);
  if (data[0] & 2) {
    // Flip bits of a real message of that type (the input's bytes, repeated over it).
    tl::crypto::Bytes real = type == tl::signal::MessageType::pre_key ? seed.pre_key : seed.ratchet;
    for (size_t i = 0; i < real.size() && !input.empty(); ++i) real[i] ^= input[i % input.size()];
    if (data[0] & 4)
      real.resize(real.size() - std::min(real.size(), static_cast<size_t>(data[0] >> 3)));
    input = std::move(real);
  }
  MemKv kv;
  kv.restore(seed.bob);
  try {
    (void)decrypt_message(kv, "alice", 1, type, input);
  } catch (const std::exception& e) {
    if (std::string_view(e.what()).empty()) std::abort();
    if (kv.entries() != seed.bob) std::abort();  // a failure wrote something
  }
  return 0;
}
