// AES-256 in GCM, CBC and CTR modes over OpenSSL EVP.
#include <algorithm>
#include <climits>

#include "openssl_util.hpp"
#include "tl/crypto/aes_cbc.hpp"
#include "tl/crypto/aes_ctr.hpp"
#include "tl/crypto/aes_gcm.hpp"

namespace tl::crypto {
namespace {

using detail::ensure;

// The context is wrapped in the owning CipherCtx at once; a null from OpenSSL goes to
// detail::openssl_failure instead of being returned.
detail::CipherCtx new_ctx() {
  detail::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) detail::openssl_failure("EVP_CIPHER_CTX_new");
  return ctx;
}

// Runs before any context is made. The key message assumes 32 bytes, which every mode here uses;
// the IV wording is chosen by size, so a 12-byte expectation reads "nonce" and anything else reads
// "IV".
void check_sizes(ByteView key, size_t key_size, ByteView iv, size_t iv_size, const char* mode) {
  if (key.size() != key_size) detail::bad_argument(std::string(mode) + " key must be 32 bytes");
  if (iv.size() != iv_size) {
    detail::bad_argument(std::string(mode) +
                         (iv_size == 12 ? " nonce must be 12 bytes" : " IV must be 16 bytes"));
  }
}

// Runs `in` through an initialised context in pieces that fit OpenSSL's int lengths.
size_t run(EVP_CIPHER_CTX* ctx, ByteView in, uint8_t* out) {
  // OpenSSL takes int lengths, so input is fed in chunks of at most 2^30 bytes: a 3 GiB input
  // becomes three 1 GiB calls. written adds up what OpenSSL reports, which for CBC can trail the
  // input by a block held back until the final call.
  size_t written = 0;
  size_t offset = 0;
  while (offset < in.size()) {
    const size_t chunk = std::min<size_t>(in.size() - offset, size_t{1} << 30);
    int len = 0;
    ensure(EVP_CipherUpdate(ctx, out + written, &len, in.data() + offset, static_cast<int>(chunk)),
           "EVP_CipherUpdate");
    written += static_cast<size_t>(len);
    offset += chunk;
  }
  return written;
}

// AAD goes in with a null output pointer and must be added after initialisation and before any
// plaintext or ciphertext; empty AAD skips the loop.
void add_aad(EVP_CIPHER_CTX* ctx, ByteView aad) {
  size_t offset = 0;
  while (offset < aad.size()) {
    const size_t chunk = std::min<size_t>(aad.size() - offset, size_t{1} << 30);
    int len = 0;
    ensure(EVP_CipherUpdate(ctx, nullptr, &len, aad.data() + offset, static_cast<int>(chunk)),
           "EVP_CipherUpdate(aad)");
    offset += chunk;
  }
}

}  // namespace

// GCM writes as many bytes as it reads and the final call adds nothing, so the last 16 bytes of
// out stay free; the tag can be read only after EncryptFinal_ex.
Bytes aes256gcm_seal(ByteView key, ByteView nonce, ByteView plaintext, ByteView aad) {
  check_sizes(key, kAesGcmKeySize, nonce, kAesGcmNonceSize, "AES-GCM");
  auto ctx = new_ctx();
  ensure(
      EVP_EncryptInit_ex2(ctx.get(), detail::cipher_aes256gcm(), key.data(), nonce.data(), nullptr),
      "EVP_EncryptInit_ex2");
  add_aad(ctx.get(), aad);
  Bytes out(plaintext.size() + kAesGcmTagSize);
  size_t n = run(ctx.get(), plaintext, out.data());
  int len = 0;
  ensure(EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &len), "EVP_EncryptFinal_ex");
  n += static_cast<size_t>(len);
  ensure(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kAesGcmTagSize, out.data() + n),
         "EVP_CTRL_AEAD_GET_TAG");
  return out;
}

// Key and nonce sizes are checked, and may throw, before a short input returns nothing. The tag
// must be set before DecryptFinal_ex, which is the call that verifies it; on failure the
// unauthenticated plaintext is wiped before it is dropped.
std::optional<Bytes> aes256gcm_open(ByteView key, ByteView nonce, ByteView sealed, ByteView aad) {
  check_sizes(key, kAesGcmKeySize, nonce, kAesGcmNonceSize, "AES-GCM");
  if (sealed.size() < kAesGcmTagSize) return std::nullopt;
  const ByteView body = sealed.first(sealed.size() - kAesGcmTagSize);
  uint8_t tag[kAesGcmTagSize];
  std::copy(sealed.end() - kAesGcmTagSize, sealed.end(), tag);
  auto ctx = new_ctx();
  ensure(
      EVP_DecryptInit_ex2(ctx.get(), detail::cipher_aes256gcm(), key.data(), nonce.data(), nullptr),
      "EVP_DecryptInit_ex2");
  add_aad(ctx.get(), aad);
  Bytes out(body.size());
  size_t n = run(ctx.get(), body, out.data());
  ensure(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kAesGcmTagSize, tag),
         "EVP_CTRL_AEAD_SET_TAG");
  int len = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &len) != 1) {
    wipe(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

// PKCS#7 always adds 1 to 16 bytes, so plaintext + 16 always fits; out is then trimmed: 20 bytes
// become 32, and 16 bytes also become 32.
Bytes aes256cbc_encrypt(ByteView key, ByteView iv, ByteView plaintext) {
  check_sizes(key, kAesCbcKeySize, iv, kAesCbcIvSize, "AES-CBC");
  auto ctx = new_ctx();
  ensure(EVP_EncryptInit_ex2(ctx.get(), detail::cipher_aes256cbc(), key.data(), iv.data(), nullptr),
         "EVP_EncryptInit_ex2");
  Bytes out(plaintext.size() + 16);
  size_t n = run(ctx.get(), plaintext, out.data());
  int len = 0;
  ensure(EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &len), "EVP_EncryptFinal_ex");
  out.resize(n + static_cast<size_t>(len));
  return out;
}

// Lengths OpenSSL would reject are refused here first. DecryptFinal_ex strips the padding and
// fails on bad padding, in which case the partial plaintext is wiped.
std::optional<Bytes> aes256cbc_decrypt(ByteView key, ByteView iv, ByteView ciphertext) {
  check_sizes(key, kAesCbcKeySize, iv, kAesCbcIvSize, "AES-CBC");
  if (ciphertext.empty() || ciphertext.size() % 16 != 0) return std::nullopt;
  auto ctx = new_ctx();
  ensure(EVP_DecryptInit_ex2(ctx.get(), detail::cipher_aes256cbc(), key.data(), iv.data(), nullptr),
         "EVP_DecryptInit_ex2");
  Bytes out(ciphertext.size() + 16);
  size_t n = run(ctx.get(), ciphertext, out.data());
  int len = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &len) != 1) {
    wipe(out.data(), out.size());
    return std::nullopt;
  }
  out.resize(n + static_cast<size_t>(len));
  return out;
}

// The context is re-initialised for each run, with the counter bytes reset. Example: counter
// 0xFFFFFFFE leaves 2 blocks (32 bytes) in the first run; after that, bytes 12 to 15 are zeroed
// and the next run starts at counter 0 with the first 12 bytes unchanged.
Bytes aes256ctr(ByteView key, ByteView iv16, ByteView data) {
  check_sizes(key, kAesCtrKeySize, iv16, kAesCtrIvSize, "AES-CTR");
  uint8_t block[16];
  std::copy(iv16.begin(), iv16.end(), block);
  Bytes out(data.size());
  size_t offset = 0;
  auto ctx = new_ctx();
  while (offset < data.size()) {
    // OpenSSL counts over all 128 bits; stop each run before the low 32 bits would wrap so the
    // carry never reaches the first 12 bytes.
    const uint32_t counter = uint32_t(block[12]) << 24 | uint32_t(block[13]) << 16 |
                             uint32_t(block[14]) << 8 | block[15];
    // The arithmetic is 64-bit because a counter of 0 leaves 2^32 blocks, 64 GiB, which does not
    // fit in 32 bits.
    const uint64_t blocks_left = (uint64_t{1} << 32) - counter;
    const uint64_t bytes_left = blocks_left * 16;
    const size_t run_size =
        static_cast<size_t>(std::min<uint64_t>(data.size() - offset, bytes_left));
    ensure(EVP_EncryptInit_ex2(ctx.get(), detail::cipher_aes256ctr(), key.data(), block, nullptr),
           "EVP_EncryptInit_ex2");
    run(ctx.get(), data.subspan(offset, run_size), out.data() + offset);
    offset += run_size;
    block[12] = block[13] = block[14] = block[15] = 0;
  }
  wipe(block, sizeof block);
  return out;
}

}  // namespace tl::crypto
