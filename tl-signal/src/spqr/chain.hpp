#pragma once
// The symmetric chain: one link per epoch secret, each with a sending and a receiving half
// that turn the secret into one 32-byte key per message, with a bounded store of keys skipped
// by out-of-order delivery.

#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "tl/crypto/bytes.hpp"
#include "tl/signal/spqr.hpp"

namespace tl::signal::spqr {

constexpr uint32_t kMaxJump = 25000;
constexpr uint32_t kMaxOutOfOrder = 2000;
constexpr size_t kKeySize = 32;

struct ChainHalf {
  uint32_t ctr = 0;
  crypto::SecretBytes next;  // empty once a sending half is retired
};

struct ChainLink {
  ChainHalf send;
  ChainHalf recv;
  std::map<uint32_t, crypto::SecretBytes> skipped;  // receive keys not used yet, by index
};

struct Chain {
  Direction direction = Direction::a2b;
  uint64_t current_epoch = 0;  // epoch of the newest link
  uint64_t send_epoch = 0;     // epoch of the link we send with
  uint64_t first_epoch = 0;    // epoch of links.front()
  crypto::SecretBytes next_root;
  std::deque<ChainLink> links;

  static Chain start(crypto::ByteView auth_key, Direction direction);
  // Requires epoch == current_epoch + 1 (the braid guarantees it).
  void add_epoch(uint64_t epoch, crypto::ByteView secret);
  // The next sending key of the link for `epoch`: (index, key).
  std::pair<uint32_t, crypto::SecretBytes> send_key(uint64_t epoch);
  // The receiving key number `at` of the link for `epoch`. Throws SpqrError.
  crypto::SecretBytes recv_key(uint64_t epoch, uint32_t at);
};

}  // namespace tl::signal::spqr
