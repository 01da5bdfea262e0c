// The post-quantum ratchet's public operations: the braid, then the chain, then the key.

#include "tl/signal/spqr.hpp"

#include "spqr/fail.hpp"
#include "spqr/state.hpp"
#include "spqr/wire.hpp"

namespace tl::signal::spqr {

// The chain and the braid are both seeded from the same authentication key, which the state also
// keeps while negotiating.
crypto::Bytes initial_state(crypto::ByteView auth_key, Direction direction) {
  if (auth_key.size() != kKeySize) fail("authentication key must be 32 bytes");
  State state;
  state.direction = direction;
  state.negotiating = true;
  state.auth_key = crypto::SecretBytes(auth_key);
  state.chain = Chain::start(auth_key, direction);
  state.braid = Braid::initial(auth_key, direction);
  return save_state(state);
}

Sent send(crypto::ByteView state_bytes) {
  State state = load_state(state_bytes);
  BraidSent sent = braid_send(state.braid);
  // The chain must gain the new link before send_key, which fails for an epoch above
  // current_epoch.
  if (sent.secret) state.chain.add_epoch(sent.secret->epoch, sent.secret->secret.view());
  WireMessage message;
  message.epoch = state.braid.epoch;
  message.type = sent.type;
  message.chunk = sent.chunk;
  // Keys come from the chain epoch one below the braid epoch, so braid epoch 1 uses the link made
  // by Chain::start.
  auto [index, key] = state.chain.send_key(message.epoch - 1);
  message.index = index;
  return Sent{save_state(state), encode_message(message), std::move(key)};
}

Received recv(crypto::ByteView state_bytes, crypto::ByteView message_bytes) {
  State state = load_state(state_bytes);
  if (message_bytes.empty() || message_bytes[0] == 0) fail("Minimum version");
  uint64_t epoch = 0;
  uint32_t index = 0;
  if (message_bytes[0] != kWireVersion) {
    // A newer version while still negotiating: only its place in the chain is used.
    if (!state.negotiating) fail("Version mismatch after negotiation");
    const EpochIndex head = decode_epoch_index(message_bytes);
    epoch = head.epoch;
    index = head.index;
  } else {
    const WireMessage message = decode_message(message_bytes);
    auto secret = braid_recv(state.braid, message);
    if (secret) state.chain.add_epoch(secret->epoch, secret->secret.view());
    epoch = message.epoch;
    index = message.index;
    state.negotiating = false;
    // A message of our own version ends negotiation for good, so the key is dropped and the next
    // save writes an empty blob.
    state.auth_key.clear();
  }
  Received out;
  // Epoch 1 with index 0 carries no key, so nothing is derived for it. Any other index 0 is
  // refused because step starts sending indices at 1.
  if (!(epoch == 1 && index == 0)) {
    if (index == 0) fail("Key already requested: 0");
    out.key = state.chain.recv_key(epoch - 1, index);
  }
  out.state = save_state(state);
  return out;
}

}  // namespace tl::signal::spqr
