#pragma once
// The engine's key-value contract held in memory: an ordered map whose operations never fail.

#include <map>
#include <string>

#include "tl/store/kv.hpp"

namespace tl::engine {

class MemKv final : public store::Kv {
 public:
  using Map = std::map<std::string, crypto::Bytes, std::less<>>;

  MemKv() = default;
  MemKv(MemKv&&) = default;
  MemKv& operator=(MemKv&&) = default;
  MemKv(const MemKv&) = delete;
  MemKv& operator=(const MemKv&) = delete;

  std::optional<crypto::Bytes> get(std::string_view key) override;
  void put(std::string_view key, crypto::ByteView value) override;
  void remove(std::string_view key) override;
  void remove_prefix(std::string_view prefix) override;

  const Map& entries() const noexcept { return map_; }
  // Replaces the whole content (used to roll a failed call back).
  void restore(Map snapshot) { map_ = std::move(snapshot); }
  ~MemKv() override;

 private:
  Map map_;
};

}  // namespace tl::engine
