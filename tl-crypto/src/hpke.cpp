/*
 * Implements base-mode HPKE with DHKEM(X25519), HKDF-SHA256 and AES-256-GCM. Seal makes a fresh
 * ephemeral key pair and encapsulates to get a shared secret and the encapsulated key. It then
 * runs the key schedule for the AEAD key and nonce and encrypts once. Open decapsulates the same
 * secret with the recipient's private key, runs the same schedule and decrypts. The labelled
 * extract and expand steps are built on HmacSha256, so the suite ids and labels are hashed in
 * directly.
 */
#include "tl/crypto/hpke.hpp"

#include <algorithm>
#include <string_view>

#include "hpke_internal.hpp"
#include "openssl_util.hpp"
#include "tl/crypto/aes_gcm.hpp"
#include "tl/crypto/hmac.hpp"
#include "tl/crypto/x25519.hpp"

namespace tl::crypto {
namespace detail {
namespace {

constexpr uint16_t kKemX25519 = 0x0020;
constexpr uint16_t kKdfHkdfSha256 = 0x0001;

// Appends v as two big-endian bytes, e.g. 0x0020 becomes 0x00, 0x20.
void put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void append(Bytes& out, ByteView v) {
  out.insert(out.end(), v.begin(), v.end());
}
void append(Bytes& out, std::string_view s) {
  append(out, as_bytes(s));
}

// KEM suite id: the ASCII text KEM followed by the two-byte KEM identifier, 5 bytes in all.
Bytes kem_suite() {
  Bytes id;
  append(id, "KEM");
  put16(id, kKemX25519);
  return id;
}

// Full suite id: HPKE, then the KEM, KDF and AEAD identifiers at two bytes each, 10 bytes in all.
Bytes hpke_suite(uint16_t aead_id) {
  Bytes id;
  append(id, "HPKE");
  put16(id, kKemX25519);
  put16(id, kKdfHkdfSha256);
  put16(id, aead_id);
  return id;
}

// LabeledExtract(salt, label, ikm) = HMAC(salt, "HPKE-v1" || suite || label || ikm); an empty
// salt is HashLen zeros, which HMAC treats exactly like an empty key.
SecretBytes labeled_extract(ByteView suite, ByteView salt, std::string_view label, ByteView ikm) {
  HmacSha256 mac(salt);
  mac.update(as_bytes("HPKE-v1"));
  mac.update(suite);
  mac.update(as_bytes(label));
  mac.update(ikm);
  Bytes prk = mac.finish();
  // The tag is copied into a secret buffer and the ordinary copy is wiped, so the PRK does not
  // outlive this call in unwiped memory.
  SecretBytes out(prk);
  wipe(prk.data(), prk.size());
  return out;
}

// LabeledExpand(prk, label, info, L): HKDF-Expand with I2OSP(L, 2) || "HPKE-v1" || suite || label
// || info.
SecretBytes labeled_expand(ByteView suite, ByteView prk, std::string_view label, ByteView info,
                           size_t length) {
  Bytes labeled;
  // The requested length is written first as two bytes, e.g. 32 becomes 0x00 0x20.
  put16(labeled, static_cast<uint16_t>(length));
  append(labeled, "HPKE-v1");
  append(labeled, suite);
  append(labeled, label);
  append(labeled, info);
  SecretBytes out(length);
  Bytes block;
  size_t done = 0;
  // Each block is T(i) = HMAC(prk, T(i-1) || labeled || i), starting from an empty T(0). For 12
  // bytes, one 32-byte block is made and its first 12 bytes are kept. For 32 bytes, exactly one
  // block is made.
  for (uint8_t counter = 1; done < length; ++counter) {
    HmacSha256 mac(prk);
    mac.update(block);
    mac.update(labeled);
    mac.update(ByteView(&counter, 1));
    // The previous block is wiped before finish replaces it with a new buffer.
    wipe(block.data(), block.size());
    block = mac.finish();
    const size_t n = std::min(block.size(), length - done);
    std::copy_n(block.begin(), n, out.data() + done);
    done += n;
  }
  wipe(block.data(), block.size());
  return out;
}

// Turns the raw X25519 output into the 32-byte KEM shared secret, bound to kem_context.
SecretBytes extract_and_expand(ByteView dh, ByteView kem_context) {
  const Bytes suite = kem_suite();
  const SecretBytes prk = labeled_extract(suite, {}, "eae_prk", dh);
  return labeled_expand(suite, prk.view(), "shared_secret", kem_context, 32);
}

}  // namespace

SecretBytes hpke_derive_private_key(ByteView ikm) {
  const Bytes suite = kem_suite();
  const SecretBytes prk = labeled_extract(suite, {}, "dkp_prk", ikm);
  return labeled_expand(suite, prk.view(), "sk", {}, 32);
}

std::optional<SecretBytes> hpke_encap(ByteView ephemeral_private, ByteView recipient_public,
                                      Bytes& enc) {
  // An empty result from x25519_agree is passed on as no shared secret, and enc is then left
  // untouched.
  const auto dh = x25519_agree(ephemeral_private, recipient_public);
  if (!dh) return std::nullopt;
  enc = x25519_public_from_private(ephemeral_private);
  // kem_context = enc || recipient public key. Decap builds the same bytes from its side, so both
  // ends derive the same secret.
  Bytes context = enc;
  append(context, recipient_public);
  return extract_and_expand(dh->view(), context);
}

std::optional<SecretBytes> hpke_decap(ByteView recipient_private, ByteView enc) {
  // Only the length of enc is checked here. hpke_open checks the private key's length before
  // calling this.
  if (enc.size() != kHpkeEncapsulatedKeySize) return std::nullopt;
  const auto dh = x25519_agree(recipient_private, enc);
  if (!dh) return std::nullopt;
  Bytes context(enc.begin(), enc.end());
  append(context, x25519_public_from_private(recipient_private));
  return extract_and_expand(dh->view(), context);
}

HpkeContext hpke_key_schedule(ByteView shared_secret, ByteView info, uint16_t aead_id, size_t nk) {
  const Bytes suite = hpke_suite(aead_id);
  // Base mode: the mode byte 0, then the hash of an empty PSK id, then the hash of info. This
  // context is mixed into every expanded value.
  Bytes context{0x00};  // mode_base
  append(context, labeled_extract(suite, {}, "psk_id_hash", {}).view());
  append(context, labeled_extract(suite, {}, "info_hash", info).view());
  // The shared secret serves as the extract salt, with empty input keying material.
  const SecretBytes secret = labeled_extract(suite, shared_secret, "secret", {});
  HpkeContext out;
  out.key = labeled_expand(suite, secret.view(), "key", context, nk);
  const SecretBytes nonce = labeled_expand(suite, secret.view(), "base_nonce", context, 12);
  out.base_nonce.assign(nonce.view().begin(), nonce.view().end());
  out.exporter_secret = labeled_expand(suite, secret.view(), "exp", context, 32);
  return out;
}

}  // namespace detail

HpkeSealed hpke_seal(ByteView recipient_public, ByteView info, ByteView aad, ByteView plaintext) {
  if (recipient_public.size() != kX25519KeySize)
    detail::bad_argument("HPKE recipient key must be 32 bytes");
  // A fresh ephemeral key on each call, so two seals of the same plaintext give different output.
  const auto ephemeral = x25519_generate();
  HpkeSealed out;
  const auto shared =
      detail::hpke_encap(ephemeral.private_key.view(), recipient_public, out.encapsulated_key);
  if (!shared) detail::bad_argument("HPKE recipient key has small order");
  // The key is 32 bytes for AES-256-GCM. The 12-byte base nonce is used as is, since each context
  // seals only one message.
  const auto ctx = detail::hpke_key_schedule(shared->view(), info, detail::kHpkeAeadAes256Gcm, 32);
  out.ciphertext = aes256gcm_seal(ctx.key.view(), ctx.base_nonce, plaintext, aad);
  return out;
}

std::optional<Bytes> hpke_open(ByteView recipient_private, ByteView encapsulated_key, ByteView info,
                               ByteView aad, ByteView ciphertext) {
  if (recipient_private.size() != kX25519KeySize)
    detail::bad_argument("HPKE private key must be 32 bytes");
  const auto shared = detail::hpke_decap(recipient_private, encapsulated_key);
  // A decapsulation failure returns nothing, the same result as a failed authentication.
  if (!shared) return std::nullopt;
  const auto ctx = detail::hpke_key_schedule(shared->view(), info, detail::kHpkeAeadAes256Gcm, 32);
  return aes256gcm_open(ctx.key.view(), ctx.base_nonce, ciphertext, aad);
}

}  // namespace tl::crypto
