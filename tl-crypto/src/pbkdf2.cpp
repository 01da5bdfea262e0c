/*
 * Derives a key of the requested length from a password and salt with PBKDF2-HMAC-SHA256, after
 * checking that every size fits the int parameters OpenSSL takes.
 */
#include "tl/crypto/pbkdf2.hpp"

#include <climits>

#include "openssl_util.hpp"

namespace tl::crypto {

SecretBytes pbkdf2_sha256(ByteView password, ByteView salt, uint32_t iterations, size_t length) {
  // Zero iterations are refused, and the INT_MAX limits keep each static_cast<int> below from
  // turning into a negative count.
  if (iterations == 0 || iterations > INT_MAX) detail::bad_argument("PBKDF2 iteration count");
  if (length > INT_MAX || password.size() > INT_MAX || salt.size() > INT_MAX) {
    detail::bad_argument("PBKDF2 argument too long");
  }
  SecretBytes out(length);
  // A zero length returns the empty buffer without calling OpenSSL.
  if (length == 0) return out;
  // An empty password or salt passes a pointer to this byte with length zero, so OpenSSL gets a
  // real address that it never reads.
  static const uint8_t empty = 0;
  detail::ensure(
      PKCS5_PBKDF2_HMAC(password.empty() ? reinterpret_cast<const char*>(&empty)
                                         : reinterpret_cast<const char*>(password.data()),
                        static_cast<int>(password.size()), salt.empty() ? &empty : salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length), out.data()),
      "PKCS5_PBKDF2_HMAC");
  return out;
}

}  // namespace tl::crypto
