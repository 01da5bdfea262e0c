/*
 * An ordered in-memory store that overwrites each value's bytes with wipe before the value is
 * replaced, erased or destroyed. Ordering lets remove_prefix start at lower_bound and stop at the
 * first key without the prefix, so an empty prefix clears everything.
 */
#include "tl/engine/mem_kv.hpp"

namespace tl::engine {

MemKv::~MemKv() {
  for (auto& [key, value] : map_) crypto::wipe(value.data(), value.size());
}

std::optional<crypto::Bytes> MemKv::get(std::string_view key) {
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void MemKv::put(std::string_view key, crypto::ByteView value) {
  auto it = map_.find(key);
  if (it == map_.end()) {
    map_.emplace(std::string(key), crypto::Bytes(value.begin(), value.end()));
  } else {
    crypto::wipe(it->second.data(), it->second.size());
    it->second.assign(value.begin(), value.end());
  }
}

void MemKv::remove(std::string_view key) {
  auto it = map_.find(key);
  if (it == map_.end()) return;
  crypto::wipe(it->second.data(), it->second.size());
  map_.erase(it);
}

void MemKv::remove_prefix(std::string_view prefix) {
  auto it = map_.lower_bound(prefix);
  while (it != map_.end() && std::string_view(it->first).starts_with(prefix)) {
    crypto::wipe(it->second.data(), it->second.size());
    it = map_.erase(it);
  }
}

}  // namespace tl::engine
