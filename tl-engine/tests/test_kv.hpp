#pragma once
// Key-value doubles for tests: one that records writes over a MemKv, one that fails.

#include <string>
#include <vector>

#include "tl/engine/mem_kv.hpp"

namespace tl::engine::testing {

inline crypto::Bytes bytes(std::string_view s) {
  return crypto::Bytes(s.begin(), s.end());
}

// A MemKv that remembers the keys written, and can fail every operation after `fail_after`
// successful ones (negative: never fails).
class ProbeKv final : public store::Kv {
 public:
  std::optional<crypto::Bytes> get(std::string_view key) override {
    step();
    return inner.get(key);
  }
  void put(std::string_view key, crypto::ByteView value) override {
    step();
    writes.emplace_back(key);
    inner.put(key, value);
  }
  void remove(std::string_view key) override {
    step();
    writes.emplace_back("-" + std::string(key));
    inner.remove(key);
  }
  void remove_prefix(std::string_view prefix) override {
    step();
    writes.emplace_back("-*" + std::string(prefix));
    inner.remove_prefix(prefix);
  }

  MemKv inner;
  std::vector<std::string> writes;
  long fail_after = -1;

 private:
  void step() {
    if (fail_after == 0) throw store::StoreError("vault: disk I/O error");
    if (fail_after > 0) --fail_after;
  }
};

}  // namespace tl::engine::testing
