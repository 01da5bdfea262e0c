/*
 * Known-answer and rejection tests for the AES-256 GCM, CBC and CTR wrappers. Each known-answer
 * test compares the output with the listed hex and then decrypts it back to the plaintext. The
 * rejection tests flip bits, truncate input, change the AAD, and pass keys or IVs of the wrong
 * size, which must throw.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include "test_util.hpp"
#include "tl/crypto/aes_cbc.hpp"
#include "tl/crypto/aes_ctr.hpp"
#include "tl/crypto/aes_gcm.hpp"

namespace tl::crypto {
namespace {

using test::hex;
using test::hex_of;

// One GCM vector, each field a hex string decoded by test::hex; the ciphertext has the plaintext's
// length.
struct GcmCase {
  const char* key;
  const char* iv;
  const char* plaintext;
  const char* aad;
  const char* ciphertext;
  const char* tag;
};

// The AES-256 cases (13 to 16) of the GCM submission's test vectors.
const GcmCase kGcmCases[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b"
     "525"
     "b16aedf5aa0de657ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828"
     "838"
     "c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b"
     "525"
     "b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828"
     "838"
     "c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

// The expected string is the ciphertext hex followed by the tag hex, so seal must return
// ciphertext then tag, and a wrong byte in either part fails the same comparison.
TEST(AesGcm, KnownAnswersAndRoundTrip) {
  for (const auto& c : kGcmCases) {
    const Bytes key = hex(c.key), iv = hex(c.iv), pt = hex(c.plaintext), aad = hex(c.aad);
    const Bytes sealed = aes256gcm_seal(key, iv, pt, aad);
    EXPECT_EQ(hex_of(sealed), std::string(c.ciphertext) + c.tag);
    const auto opened = aes256gcm_open(key, iv, sealed, aad);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, pt);
  }
}

// Flipping one bit in any byte, ciphertext or tag, must make open fail. A 15-byte input is shorter
// than the 16-byte tag. The throwing calls pass a 16-byte key and a 16-byte nonce where 32 and 12
// are needed.
TEST(AesGcm, RejectsEveryTamperedByteWrongAadAndShortInput) {
  const Bytes key(32, 7), nonce(12, 9);
  const Bytes pt = test::text("attack at dawn");
  const Bytes aad = test::text("header");
  const Bytes sealed = aes256gcm_seal(key, nonce, pt, aad);
  for (size_t i = 0; i < sealed.size(); ++i) {
    Bytes bad = sealed;
    bad[i] ^= 0x01;
    EXPECT_FALSE(aes256gcm_open(key, nonce, bad, aad).has_value()) << i;
  }
  EXPECT_FALSE(aes256gcm_open(key, nonce, sealed, test::text("other")).has_value());
  EXPECT_FALSE(aes256gcm_open(key, nonce, ByteView(sealed).first(15)).has_value());
  EXPECT_THROW(aes256gcm_seal(Bytes(16), nonce, pt), std::invalid_argument);
  EXPECT_THROW(aes256gcm_seal(key, Bytes(16), pt), std::invalid_argument);
}

// SP 800-38A, AES-256 examples (F.2.5 CBC, F.5.5 CTR).
const char* kSpKey = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* kSpPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52"
    "ef"
    "f69f2445df4f9b17ad2b417be66c3710";

// Only the first 64 ciphertext bytes are compared, because the published vector has no padding
// block.
TEST(AesCbc, Sp80038aVectorWithPkcs7) {
  const Bytes key = hex(kSpKey), iv = hex("000102030405060708090a0b0c0d0e0f"), pt = hex(kSpPlain);
  const Bytes ct = aes256cbc_encrypt(key, iv, pt);
  ASSERT_EQ(ct.size(), 80u);  // a full block of padding after 64 aligned bytes
  EXPECT_EQ(
      hex_of(ByteView(ct).first(64)),
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e2630423"
      "1461b2eb05e2c39be9fcda6c19078c6a9d1b");
  const auto back = aes256cbc_decrypt(key, iv, ct);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, pt);
}

TEST(AesCbc, PaddingLengthsAndRejections) {
  const Bytes key(32, 1), iv(16, 2);
  // Sizes straddle block edges: by n / 16 + 1 blocks, 0 and 15 give 16 bytes, 16 and 17 give 32,
  // and 100 gives 112.
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{100}}) {
    const Bytes pt(n, 0x5a);
    const Bytes ct = aes256cbc_encrypt(key, iv, pt);
    EXPECT_EQ(ct.size(), (n / 16 + 1) * 16);
    EXPECT_EQ(aes256cbc_decrypt(key, iv, ct), std::optional<Bytes>(pt));
  }
  // 20 bytes pad to 32. Truncating to 31 leaves a partial block, and the empty input has no block,
  // so both are refused.
  const Bytes ct = aes256cbc_encrypt(key, iv, Bytes(20, 3));
  EXPECT_FALSE(aes256cbc_decrypt(key, iv, {}).has_value());
  EXPECT_FALSE(aes256cbc_decrypt(key, iv, ByteView(ct).first(31)).has_value());
  // Flipping the last byte of the second-to-last block corrupts the padding byte itself.
  Bytes bad = ct;
  // With 20 plaintext bytes each of the 12 padding bytes is 12. XOR 0x80 turns the last one into
  // 140, which is more than a block holds.
  bad[15] ^= 0x80;
  EXPECT_FALSE(aes256cbc_decrypt(key, iv, bad).has_value());
  // A 12-byte IV is refused because CBC needs 16.
  EXPECT_THROW(aes256cbc_encrypt(key, Bytes(12), {}), std::invalid_argument);
}

TEST(AesCtr, Sp80038aVector) {
  const Bytes key = hex(kSpKey), iv = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"), pt = hex(kSpPlain);
  const Bytes ct = aes256ctr(key, iv, pt);
  EXPECT_EQ(
      hex_of(ct),
      "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84"
      "988ddfc9c58db67aada613c2dd08457941a6");
  // CTR is its own inverse: the same key and IV turn the ciphertext back into the plaintext.
  EXPECT_EQ(aes256ctr(key, iv, ct), pt);
}

// The low four IV bytes start at all ones. Bytes 16 to 40 of the stream must then match a stream
// whose IV has those four bytes zeroed and the other twelve unchanged. So the increment wraps
// within 32 bits instead of carrying into byte 11.
TEST(AesCtr, CounterWrapsInItsLowFourBytesOnly) {
  const Bytes key(32, 0x42);
  const Bytes iv = hex("0102030405060708090a0b0cffffffff");
  const Bytes wrapped_iv = hex("0102030405060708090a0b0c00000000");
  const Bytes data(40, 0);
  const Bytes stream = aes256ctr(key, iv, data);
  const Bytes after_wrap = aes256ctr(key, wrapped_iv, Bytes(24, 0));
  EXPECT_TRUE(std::equal(after_wrap.begin(), after_wrap.end(), stream.begin() + 16));
  // The first blocks differ, so the match above cannot come from a keystream that ignores the
  // counter.
  EXPECT_NE(hex_of(ByteView(stream).first(16)), hex_of(ByteView(after_wrap).first(16)));
  // The zero-IV form sealed sender uses, on a length that is not a block multiple.
  const Bytes msg = test::text("thirty-three bytes of sender key!");
  // 33 bytes are two whole blocks and one byte, so the final partial block is used for both
  // encryption and decryption.
  EXPECT_EQ(aes256ctr(key, Bytes(16, 0), aes256ctr(key, Bytes(16, 0), msg)), msg);
}

}  // namespace
}  // namespace tl::crypto
