#pragma once
// HMAC-SHA256 (RFC 2104).

#include <memory>

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

constexpr size_t kHmacSha256Size = 32;

Bytes hmac_sha256(ByteView key, ByteView data);

// Incremental HMAC-SHA256 over data given in pieces.
class HmacSha256 {
 public:
  explicit HmacSha256(ByteView key);
  HmacSha256(HmacSha256&&) noexcept;
  HmacSha256& operator=(HmacSha256&&) noexcept;
  ~HmacSha256();
  void update(ByteView data);
  // Returns the tag; the object then starts over with the same key.
  Bytes finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tl::crypto
