#pragma once
// The symmetric chain: one link per epoch secret, each with a sending and a receiving half
// that turn the secret into one 32-byte key per message, with a bounded store of keys skipped
// by out-of-order delivery.

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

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

// Receive keys not used yet, in increasing index order, kept in one wiped buffer so that a
// full store loads and saves as a single block.
class SkippedKeys {
 public:
  size_t size() const { return indices_.size(); }
  bool empty() const { return indices_.empty(); }
  const std::vector<uint32_t>& indices() const { return indices_; }
  crypto::ByteView key_at(size_t position) const;
  void clear();
  // `index` must be above every index held.
  void append(uint32_t index, crypto::ByteView key);
  // The key for `index`, removed from the store; nothing if it is not held.
  std::optional<crypto::SecretBytes> take(uint32_t index);
  // Forgets every key with an index below `index`.
  void drop_below(uint32_t index);

 private:
  void remove_range(size_t first, size_t count);

  std::vector<uint32_t> indices_;
  crypto::SecretBytes keys_;  // capacity for at least size() keys of 32 bytes
};

struct ChainLink {
  ChainHalf send;
  ChainHalf recv;
  SkippedKeys skipped;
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
