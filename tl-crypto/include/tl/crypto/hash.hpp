#pragma once
// Hash functions: SHA-2, SHA-3 and the SHAKE extendable-output functions.

#include <memory>

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

constexpr size_t kSha256Size = 32;
constexpr size_t kSha512Size = 64;
constexpr size_t kSha3_256Size = 32;
constexpr size_t kSha3_512Size = 64;

Bytes sha256(ByteView data);
Bytes sha512(ByteView data);
Bytes sha3_256(ByteView data);
Bytes sha3_512(ByteView data);
Bytes shake128(ByteView data, size_t out_len);
Bytes shake256(ByteView data, size_t out_len);

namespace detail {
// Shared state of the incremental hashers below.
class Hasher {
 public:
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  ~Hasher();
  void update(ByteView data);
  // Returns the digest; the hasher starts over afterwards.
  Bytes finish();

 protected:
  explicit Hasher(int which);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
}  // namespace detail

// Incremental SHA-256: update any number of times, then finish.
class Sha256 : public detail::Hasher {
 public:
  Sha256();
};

// Incremental SHA-512.
class Sha512 : public detail::Hasher {
 public:
  Sha512();
};

}  // namespace tl::crypto
