#pragma once
// The system's cryptographically secure random source. Tests may install a deterministic
// source for the current thread (test builds only use it; production code never does).

#include <functional>
#include <span>

#include "tl/crypto/bytes.hpp"

namespace tl::crypto {

// Fills `out` with random bytes. Aborts the process if the system source fails: no caller
// can continue safely without randomness.
void random_bytes(std::span<uint8_t> out);

SecretBytes random_secret(size_t size);

// Replaces the random source on this thread until the returned guard is dropped.
class ScopedRandomSource {
 public:
  using Source = std::function<void(std::span<uint8_t>)>;
  explicit ScopedRandomSource(Source source);
  ScopedRandomSource(const ScopedRandomSource&) = delete;
  ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;
  ~ScopedRandomSource();

 private:
  Source previous_;
};

}  // namespace tl::crypto
