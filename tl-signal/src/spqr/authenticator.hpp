#pragma once
// The braid's authenticator: a root and a MAC key, renewed with every epoch secret, that
// authenticate each epoch's key header and ciphertext.

#include <cstdint>

#include "tl/crypto/bytes.hpp"

namespace tl::signal::spqr {

struct Authenticator {
  crypto::SecretBytes root;     // 32 bytes
  crypto::SecretBytes mac_key;  // 32 bytes

  static Authenticator init(crypto::ByteView auth_key);
  void update(uint64_t epoch, crypto::ByteView key);
  crypto::Bytes header_mac(uint64_t epoch, crypto::ByteView header) const;
  crypto::Bytes ciphertext_mac(uint64_t epoch, crypto::ByteView ct1, crypto::ByteView ct2) const;
};

// The secret an epoch agrees, from the ML-KEM shared secret.
crypto::SecretBytes epoch_secret(uint64_t epoch, crypto::ByteView shared_secret);

}  // namespace tl::signal::spqr
