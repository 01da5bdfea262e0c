/*
 * Fills buffers from RAND_bytes unless a ScopedRandomSource has set a replacement source on the
 * calling thread. Scopes nest, and each one restores the source it displaced.
 */
#include "tl/crypto/random.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace tl::crypto {
namespace {
thread_local ScopedRandomSource::Source current_source;
}

void random_bytes(std::span<uint8_t> out) {
  if (out.empty()) return;
  if (current_source) {
    current_source(out);
    return;
  }
  // A failing system generator aborts instead of throwing, so no caller goes on with an unfilled
  // buffer.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fputs("crypto: the system random source failed\n", stderr);
    std::abort();
  }
}

SecretBytes random_secret(size_t size) {
  SecretBytes s(size);
  random_bytes(s.span());
  return s;
}

ScopedRandomSource::ScopedRandomSource(Source source) : previous_(std::move(current_source)) {
  current_source = std::move(source);
}

ScopedRandomSource::~ScopedRandomSource() {
  current_source = std::move(previous_);
}

}  // namespace tl::crypto
