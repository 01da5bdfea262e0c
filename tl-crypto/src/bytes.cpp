/*
 * Holds the byte helpers: memory wiping through OpenSSL, comparison in time independent of the
 * contents, and a secret buffer that wipes its bytes before it shrinks, grows, clears or takes
 * another buffer's contents.
 */
#include "tl/crypto/bytes.hpp"

#include <openssl/crypto.h>

namespace tl::crypto {

void wipe(void* data, size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

bool equal_ct(ByteView a, ByteView b) noexcept {
  // Only the lengths are compared openly. The contents are compared in constant time.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    other.data_.clear();
  }
  return *this;
}

void SecretBytes::clear() noexcept {
  // Wipes the whole capacity, not just the current size, so bytes left behind by an earlier shrink
  // are cleared too.
  wipe(data_.data(), data_.capacity());
  data_.clear();
}

void SecretBytes::resize(size_t size) {
  if (size <= data_.capacity()) {
    if (size < data_.size()) wipe(data_.data() + size, data_.size() - size);
    data_.resize(size);
    return;
  }
  // Grows into a fresh buffer and wipes the old one. Letting the vector reallocate by itself would
  // free the old bytes without wiping them.
  std::vector<uint8_t> bigger(size);
  std::copy(data_.begin(), data_.end(), bigger.begin());
  clear();
  data_ = std::move(bigger);
}

}  // namespace tl::crypto
