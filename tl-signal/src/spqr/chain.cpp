/*
 * Derives per-message keys for both directions from a chain of epoch secrets. Chain::start and
 * add_epoch each expand a secret with HKDF into 96 bytes. The first 32 bytes become next_root,
 * which salts the next epoch's derivation, and the other two 32-byte seeds start the sending and
 * receiving halves of a new link, swapped by direction so both peers agree. step advances a half
 * with one HKDF call that yields the next seed and a message key. send_key retires old links as
 * the sending epoch moves forward, while recv_key walks a receiving half ahead and keeps the
 * skipped keys for late messages.
 */
#include "spqr/chain.hpp"

#include <algorithm>
#include <string>

#include "spqr/fail.hpp"
#include "spqr/kdf.hpp"
#include "tl/crypto/hkdf.hpp"

namespace tl::signal::spqr {

namespace {

constexpr std::string_view kStartLabel = "Signal PQ Ratchet V1 Chain  Start";
constexpr std::string_view kAddEpochLabel = "Signal PQ Ratchet V1 Chain Add Epoch";
constexpr std::string_view kNextLabel = "Signal PQ Ratchet V1 Chain Next";
// Lets the skipped store overshoot kMaxOutOfOrder by about a tenth before recv_key prunes it, so
// pruning runs in batches rather than on every message. With 2000 the threshold is 2201 entries.
constexpr size_t kHousekeepingSize = kMaxOutOfOrder + kMaxOutOfOrder / 10 + 1;

crypto::SecretBytes slice(const crypto::SecretBytes& bytes, size_t offset) {
  return crypto::SecretBytes(bytes.view().subspan(offset, kKeySize));
}

// `g` is next_root ‖ A→B seed ‖ B→A seed.
ChainLink make_link(const crypto::SecretBytes& g, Direction direction) {
  ChainLink link;
  const bool a2b = direction == Direction::a2b;
  link.send.next = slice(g, a2b ? 32 : 64);
  link.recv.next = slice(g, a2b ? 64 : 32);
  return link;
}

crypto::SecretBytes step(ChainHalf& half) {
  // Fails on counter overflow and on a sending half whose next was cleared by send_key. The
  // counter rises before it is used, so the first key has index 1 and its info is BE32(ctr)
  // followed by the label.
  if (half.ctr == UINT32_MAX || half.next.size() != kKeySize) fail_state();
  ++half.ctr;
  crypto::Bytes info;
  append_be32(info, half.ctr);
  const auto label = crypto::as_bytes(kNextLabel);
  info.insert(info.end(), label.begin(), label.end());
  const auto out = hkdf_zero_salt(half.next.view(), info, 64);
  half.next = slice(out, 0);
  return slice(out, 32);
}

}  // namespace

crypto::ByteView SkippedKeys::key_at(size_t position) const {
  return keys_.view().subspan(position * kKeySize, kKeySize);
}

void SkippedKeys::clear() {
  indices_.clear();
  keys_.clear();
}

// Grows the buffer to at least 64 keys and then doubles it, copying only the used prefix. keys_
// can hold spare capacity, so the count of keys comes from indices_.
void SkippedKeys::append(uint32_t index, crypto::ByteView key) {
  const size_t used = indices_.size() * kKeySize;
  if (used + kKeySize > keys_.size()) {
    crypto::SecretBytes bigger(std::max<size_t>(64 * kKeySize, 2 * keys_.size()));
    std::copy_n(keys_.data(), used, bigger.data());
    keys_ = std::move(bigger);
  }
  std::copy(key.begin(), key.end(), keys_.data() + used);
  indices_.push_back(index);
}

// Moves the later keys down over the removed slots and wipes the freed tail, so the buffer keeps
// no copy of a removed key.
void SkippedKeys::remove_range(size_t first, size_t count) {
  const size_t used = indices_.size() * kKeySize;
  uint8_t* base = keys_.data();
  std::copy(base + (first + count) * kKeySize, base + used, base + first * kKeySize);
  crypto::wipe(base + used - count * kKeySize, count * kKeySize);
  indices_.erase(indices_.begin() + static_cast<std::ptrdiff_t>(first),
                 indices_.begin() + static_cast<std::ptrdiff_t>(first + count));
}

std::optional<crypto::SecretBytes> SkippedKeys::take(uint32_t index) {
  // The binary search relies on indices_ being sorted, which the ascending-index precondition of
  // append keeps.
  const auto found = std::lower_bound(indices_.begin(), indices_.end(), index);
  if (found == indices_.end() || *found != index) return std::nullopt;
  const size_t position = static_cast<size_t>(found - indices_.begin());
  crypto::SecretBytes key(key_at(position));
  remove_range(position, 1);
  return key;
}

void SkippedKeys::drop_below(uint32_t index) {
  const auto end = std::lower_bound(indices_.begin(), indices_.end(), index);
  const size_t count = static_cast<size_t>(end - indices_.begin());
  if (count > 0) remove_range(0, count);
}

Chain Chain::start(crypto::ByteView auth_key, Direction direction) {
  Chain chain;
  chain.direction = direction;
  const auto g = hkdf_zero_salt(auth_key, crypto::as_bytes(kStartLabel), 96);
  chain.next_root = slice(g, 0);
  chain.links.push_back(make_link(g, direction));
  return chain;
}

void Chain::add_epoch(uint64_t epoch, crypto::ByteView secret) {
  if (epoch != current_epoch + 1) fail_state();
  const auto g =
      crypto::hkdf_sha256(secret, next_root.view(), crypto::as_bytes(kAddEpochLabel), 96);
  next_root = slice(g, 0);
  links.push_back(make_link(g, direction));
  current_epoch = epoch;
}

std::pair<uint32_t, crypto::SecretBytes> Chain::send_key(uint64_t epoch) {
  if (epoch < send_epoch) fail("send key epoch decreased");
  if (epoch < first_epoch || epoch > current_epoch) fail_epoch(epoch);
  if (epoch != send_epoch) {
    send_epoch = epoch;
    // Keeps only the link for epoch and the one before it. With first_epoch 3 and epoch 6 this
    // pops links 3 and 4.
    while (epoch - first_epoch > 1) {
      links.pop_front();
      ++first_epoch;
    }
    // The previous link stays for its receiving half. Its sending half is emptied, so step would
    // fail on it.
    if (first_epoch < epoch) {
      auto& older = links.front().send;
      older.ctr = 0;
      older.next.clear();
    }
  }
  auto& half = links[epoch - first_epoch].send;
  auto key = step(half);
  return {half.ctr, std::move(key)};
}

crypto::SecretBytes Chain::recv_key(uint64_t epoch, uint32_t at) {
  if (epoch < first_epoch || epoch > current_epoch) fail_epoch(epoch);
  auto& link = links[epoch - first_epoch];
  auto& half = link.recv;
  if (at > half.ctr) {
    if (at - half.ctr > kMaxJump) {
      fail("Key jump: " + std::to_string(half.ctr) + " - " + std::to_string(at));
    }
    // A jump past the out-of-order window leaves every held key more than kMaxOutOfOrder behind
    // at, so they are all cleared up front.
    if (at > half.ctr + kMaxOutOfOrder) link.skipped.clear();
    // Derives every key between the counter and at but stores only those within kMaxOutOfOrder of
    // at. With ctr 10 and at 2100 it stores keys 100 to 2099.
    while (half.ctr + 1 < at) {
      auto key = step(half);
      if (static_cast<uint64_t>(half.ctr) + kMaxOutOfOrder >= at) {
        link.skipped.append(half.ctr, key.view());
      }
    }
    if (link.skipped.size() >= kHousekeepingSize && half.ctr > kMaxOutOfOrder) {
      link.skipped.drop_below(half.ctr - kMaxOutOfOrder);
    }
    return step(half);
  }
  if (at == half.ctr) fail("Key already requested: " + std::to_string(at));
  // Here at is below the counter. Keys more than kMaxOutOfOrder behind are refused even if
  // housekeeping has not yet removed them from the store.
  if (static_cast<uint64_t>(at) + kMaxOutOfOrder < half.ctr) {
    fail("Key trimmed: " + std::to_string(at));
  }
  auto key = link.skipped.take(at);
  if (!key) fail("Key already requested: " + std::to_string(at));
  return std::move(*key);
}

}  // namespace tl::signal::spqr
