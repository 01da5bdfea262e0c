// Key derivations of a session.
#include "kdf.hpp"

#include <array>

#include "tl/crypto/hkdf.hpp"
#include "tl/crypto/hmac.hpp"

namespace tl::signal::session {
namespace {

constexpr std::string_view kAgreementInfo = "WhisperText_X25519_SHA-256_CRYSTALS-KYBER-1024";
constexpr std::string_view kRatchetInfo = "WhisperRatchet";
constexpr std::string_view kMessageKeysInfo = "WhisperMessageKeys";

// Copies `length` bytes starting at `from` into new secret storage. The callers split one HKDF
// output this way, for example 96 bytes into the ranges 0–32, 32–64 and 64–96.
crypto::SecretBytes slice(const crypto::SecretBytes& all, size_t from, size_t length) {
  return crypto::SecretBytes(all.view().subspan(from, length));
}

// HMAC-SHA256 of the single byte `b` under `key`. The 32-byte tag is copied into secret storage,
// then the plain buffer is wiped so no unprotected copy of it remains.
crypto::SecretBytes hmac_byte(crypto::ByteView key, uint8_t b) {
  crypto::Bytes tag = crypto::hmac_sha256(key, crypto::ByteView(&b, 1));
  crypto::SecretBytes out{crypto::ByteView(tag)};
  crypto::wipe(tag.data(), tag.size());
  return out;
}

}  // namespace

// HKDF with an empty salt expands the agreement material to 96 bytes, split in order into root
// key, chain key and post-quantum authentication key.
AgreedSecrets derive_agreed_secrets(crypto::ByteView ikm) {
  const crypto::SecretBytes okm =
      crypto::hkdf_sha256(ikm, {}, crypto::as_bytes(kAgreementInfo), 96);
  return {slice(okm, 0, 32), slice(okm, 32, 32), slice(okm, 64, 32)};
}

// The old root key is the HKDF salt and the new agreement is the input. The 64 bytes split into
// the next root key and a fresh chain key.
RootStep root_step(crypto::ByteView root_key, crypto::ByteView shared) {
  const crypto::SecretBytes okm =
      crypto::hkdf_sha256(shared, root_key, crypto::as_bytes(kRatchetInfo), 64);
  return {slice(okm, 0, 32), slice(okm, 32, 32)};
}

// The same chain key under byte 0x01 gives the message seed, and under 0x02 (next_chain_key) gives
// the following chain key, so the two outputs differ.
crypto::SecretBytes message_seed(crypto::ByteView chain_key) {
  return hmac_byte(chain_key, 0x01);
}

crypto::SecretBytes next_chain_key(crypto::ByteView chain_key) {
  return hmac_byte(chain_key, 0x02);
}

// The 80 bytes split as 32 + 32 + 16. An empty salt gives the keys of a message with no
// post-quantum part.
MessageKeys derive_message_keys(crypto::ByteView seed, crypto::ByteView salt) {
  const crypto::SecretBytes okm =
      crypto::hkdf_sha256(seed, salt, crypto::as_bytes(kMessageKeysInfo), 80);
  return {slice(okm, 0, 32), slice(okm, 32, 32), slice(okm, 64, 16)};
}

}  // namespace tl::signal::session
