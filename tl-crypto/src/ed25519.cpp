/*
 * Verifies detached Ed25519 signatures with libsodium, rejecting a key or signature of the wrong
 * length before any library call.
 */
#include "tl/crypto/ed25519.hpp"

#include <sodium.h>

#include "sodium_init.hpp"

namespace tl::crypto {

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
    return false;
  }
  detail::ensure_sodium();
  // An empty view may carry a null pointer, so libsodium gets the address of a static byte with
  // length 0.
  static const uint8_t empty = 0;
  return crypto_sign_ed25519_verify_detached(signature.data(),
                                             message.empty() ? &empty : message.data(),
                                             message.size(), public_key.data()) == 0;
}

}  // namespace tl::crypto
