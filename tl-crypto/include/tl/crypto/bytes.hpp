#pragma once
// Byte containers shared by every library: plain bytes, and secret bytes that wipe themselves.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tl::crypto {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Overwrites memory in a way the compiler may not optimise away.
void wipe(void* data, size_t size) noexcept;

// Compares in time that depends only on the lengths, never on the contents.
bool equal_ct(ByteView a, ByteView b) noexcept;

// A byte buffer for key material: zeroed when dropped, moved-from buffers are left empty.
// Copying is explicit (clone) so secrets are not duplicated by accident.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : data_(size) {}
  explicit SecretBytes(ByteView bytes) : data_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : data_(std::move(other.data_)) { other.data_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { clear(); }

  SecretBytes clone() const { return SecretBytes(view()); }
  void clear() noexcept;
  void resize(size_t size);

  uint8_t* data() noexcept { return data_.data(); }
  const uint8_t* data() const noexcept { return data_.data(); }
  size_t size() const noexcept { return data_.size(); }
  bool empty() const noexcept { return data_.empty(); }
  uint8_t& operator[](size_t i) noexcept { return data_[i]; }
  uint8_t operator[](size_t i) const noexcept { return data_[i]; }
  ByteView view() const noexcept { return {data_.data(), data_.size()}; }
  std::span<uint8_t> span() noexcept { return {data_.data(), data_.size()}; }

 private:
  std::vector<uint8_t> data_;
};

inline ByteView as_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace tl::crypto
