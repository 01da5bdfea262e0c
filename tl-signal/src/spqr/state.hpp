#pragma once
// The whole ratchet state of one session and its stored encoding.

#include "spqr/braid.hpp"
#include "spqr/chain.hpp"
#include "tl/crypto/bytes.hpp"
#include "tl/signal/spqr.hpp"

namespace tl::signal::spqr {

struct State {
  Direction direction = Direction::a2b;
  bool negotiating = true;       // until the first message of our version is received
  crypto::SecretBytes auth_key;  // 32 bytes while negotiating, then forgotten
  Chain chain;
  Braid braid;
};

State load_state(crypto::ByteView bytes);  // throws "invalid state"
crypto::Bytes save_state(const State& state);

}  // namespace tl::signal::spqr
