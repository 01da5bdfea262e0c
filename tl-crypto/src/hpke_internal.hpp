#pragma once
// HPKE building blocks, exposed inside tl-crypto for the RFC 9180 test vectors.

#include <cstdint>
#include <optional>

#include "tl/crypto/bytes.hpp"

namespace tl::crypto::detail {

constexpr uint16_t kHpkeAeadAes128Gcm = 0x0001;
constexpr uint16_t kHpkeAeadAes256Gcm = 0x0002;

struct HpkeContext {
  SecretBytes key;
  Bytes base_nonce;
  SecretBytes exporter_secret;
};

// DeriveKeyPair(ikm) of DHKEM(X25519, HKDF-SHA256): the private key.
SecretBytes hpke_derive_private_key(ByteView ikm);

// Encap with a given ephemeral private key: the shared secret; `enc` receives pkE.
std::optional<SecretBytes> hpke_encap(ByteView ephemeral_private, ByteView recipient_public,
                                      Bytes& enc);
std::optional<SecretBytes> hpke_decap(ByteView recipient_private, ByteView enc);

// KeyScheduleS/R for mode_base with HKDF-SHA256 and the given AEAD (key length nk).
HpkeContext hpke_key_schedule(ByteView shared_secret, ByteView info, uint16_t aead_id, size_t nk);

}  // namespace tl::crypto::detail
