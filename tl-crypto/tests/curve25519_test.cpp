/*
 * Tests X25519 agreement, XEdDSA signatures over X25519 keys and Ed25519 verification. Known
 * vectors pin exact outputs. Generated key pairs check clamping, agreement from both sides and
 * sign/verify round trips. Tampered input (small-order or non-canonical u values, flipped
 * signature bits, an unreduced scalar, wrong lengths) must be refused. Several tests call
 * detail::xeddsa_sign_with with an explicit 64-byte random input and an XeddsaRule, so the nonce
 * and the handling of the sign bit are fixed by the test.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include "test_util.hpp"
#include "tl/crypto/ed25519.hpp"
#include "tl/crypto/random.hpp"
#include "tl/crypto/x25519.hpp"
#include "tl/crypto/xeddsa.hpp"
#include "xeddsa_internal.hpp"

namespace tl::crypto {
namespace {

using detail::XeddsaRule;
using test::hex;
using test::hex_of;

TEST(X25519, Rfc7748Vectors) {
  const Bytes alice = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  // Deriving each vector's public key from its private key must give the expected u-coordinate.
  EXPECT_EQ(hex_of(x25519_public_from_private(alice)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hex_of(x25519_public_from_private(bob)),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Alice's private key with Bob's public key must give the vector's shared secret.
  const auto shared =
      x25519_agree(alice, hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(hex_of(shared->view()),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Section 5.2, single-step vector: the input scalar is clamped and the u top bit ignored.
  const auto step =
      x25519_agree(hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                   hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(hex_of(step->view()),
            "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
}

TEST(X25519, GeneratedKeysAreClampedAndAgree) {
  const auto a = x25519_generate();
  const auto b = x25519_generate();
  // Clamping clears the low three bits of byte 0, making the scalar a multiple of 8. In byte 31 it
  // clears bit 7 and sets bit 6, so masking with 0xc0 must leave exactly 0x40.
  EXPECT_EQ(a.private_key[0] & 7, 0);
  EXPECT_EQ(a.private_key[31] & 0xc0, 0x40);
  EXPECT_EQ(a.public_key, x25519_public_from_private(a.private_key.view()));
  const auto ab = x25519_agree(a.private_key.view(), b.public_key);
  const auto ba = x25519_agree(b.private_key.view(), a.public_key);
  ASSERT_TRUE(ab && ba);
  // Each side combines its own private key with the other's public key; both results must match,
  // compared with equal_ct.
  EXPECT_TRUE(equal_ct(ab->view(), ba->view()));
}

TEST(X25519, RejectsSmallOrderPointsAndWrongSizes) {
  const auto a = x25519_generate();
  const char* small_order[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  // Agreement with each of these u values must give an empty result rather than a shared secret.
  for (const char* u : small_order)
    EXPECT_FALSE(x25519_agree(a.private_key.view(), hex(u)).has_value()) << u;
  // A peer key of the wrong length is an ordinary empty result, but a wrong-length own private key
  // is a caller error and throws invalid_argument.
  EXPECT_FALSE(x25519_agree(a.private_key.view(), Bytes(31, 9)).has_value());
  EXPECT_THROW(x25519_agree(Bytes(31), a.public_key), std::invalid_argument);
  EXPECT_THROW(x25519_public_from_private(Bytes(33)), std::invalid_argument);
}

TEST(X25519, CanonicalKeyCheck) {
  // Eight fresh public keys must each pass the canonical check.
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(x25519_public_key_is_canonical(x25519_generate().public_key));
  const char* rejected[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",  // small order
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
      "0200000000000000000000000000000000000000000000000000000000000000",  // on the twist
      "12c7711cc7711cc7711cc7711cc7711cc7711cc7711cc7711cc7711cc7711c47",  // base point + (0,0)
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // u = p
      "0900000000000000000000000000000000000000000000000000000000000080",  // 9 with bit 255 set
  };
  for (const char* u : rejected) EXPECT_FALSE(x25519_public_key_is_canonical(hex(u))) << u;
  // u = 9 with bit 255 clear is accepted, unlike the same value with that bit set above, so the
  // check is on the exact 32-byte encoding.
  EXPECT_TRUE(x25519_public_key_is_canonical(
      hex("0900000000000000000000000000000000000000000000000000000000000000")));
  EXPECT_FALSE(x25519_public_key_is_canonical(Bytes(31, 9)));
}

// Finds a key whose Edwards public key has the given sign bit (each sign is as likely).
X25519KeyPair key_with_sign(uint8_t sign) {
  // Retries until the sign matches. Since each sign is as likely, this takes two key generations
  // on average.
  for (;;) {
    auto pair = x25519_generate();
    // Signs an empty message with a 64-byte zero random input under kSignBitInSignature; only the
    // top bit of byte 63 is read afterwards.
    const Bytes sig = detail::xeddsa_sign_with(pair.private_key.view(), {}, Bytes(64),
                                               XeddsaRule::kSignBitInSignature);
    if ((sig[63] >> 7) == sign) return pair;
  }
}

TEST(Xeddsa, RoundTripsForBothSignsBothRulesAndManyLengths) {
  for (uint8_t sign : {0, 1}) {
    const auto pair = key_with_sign(sign);
    // Lengths cover an empty message, one byte, 33 bytes and 1000 bytes.
    for (size_t len : {size_t{0}, size_t{1}, size_t{33}, size_t{1000}}) {
      // The fill byte is the length's low byte, e.g. 1000 bytes of 0xe8 because 1000 mod 256 =
      // 232.
      const Bytes msg(len, static_cast<uint8_t>(len));
      const Bytes sig = xeddsa_sign(pair.private_key.view(), msg);
      // Default signing stores the key's sign in the top bit of byte 63.
      EXPECT_EQ(sig[63] >> 7, sign);
      EXPECT_TRUE(xeddsa_verify(pair.public_key, msg, sig));
      const Bytes plain =
          detail::xeddsa_sign_with(pair.private_key.view(), msg, Bytes(64, 3), XeddsaRule::kPlain);
      // kPlain leaves the top bit clear whatever the key's sign, yet verification still succeeds
      // for keys of both signs.
      EXPECT_EQ(plain[63] >> 7, 0);
      EXPECT_TRUE(xeddsa_verify(pair.public_key, msg, plain)) << int(sign) << " " << len;
    }
  }
}

TEST(Xeddsa, SignBitIsHonoured) {
  const auto pair = key_with_sign(1);
  const Bytes msg = test::text("identity");
  Bytes sig = xeddsa_sign(pair.private_key.view(), msg);
  ASSERT_TRUE(xeddsa_verify(pair.public_key, msg, sig));
  // Only the sign bit changes; the scalar bits below it are untouched.
  sig[63] &= 0x7f;  // the opposite point: must no longer verify
  EXPECT_FALSE(xeddsa_verify(pair.public_key, msg, sig));
}

TEST(Xeddsa, EveryFlippedBitAndOtherKeyOrMessageIsRejected) {
  const auto pair = x25519_generate();
  const auto other = x25519_generate();
  const Bytes msg = test::text("signed pre-key");
  const Bytes sig = xeddsa_sign(pair.private_key.view(), msg);
  // All 512 bits are flipped one at a time, including the sign bit, and each altered signature
  // must fail.
  for (size_t bit = 0; bit < sig.size() * 8; ++bit) {
    Bytes bad = sig;
    bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_FALSE(xeddsa_verify(pair.public_key, msg, bad)) << bit;
  }
  EXPECT_FALSE(xeddsa_verify(other.public_key, msg, sig));
  EXPECT_FALSE(xeddsa_verify(pair.public_key, test::text("signed pre-kez"), sig));
  // A 63-byte signature and a 31-byte key are refused with false rather than an exception.
  EXPECT_FALSE(xeddsa_verify(pair.public_key, msg, ByteView(sig).first(63)));
  EXPECT_FALSE(xeddsa_verify(ByteView(pair.public_key).first(31), msg, sig));
}

TEST(Xeddsa, UnreducedScalarIsRejected) {
  // R || (s + L) satisfies the same group equation, but only s < L is accepted (no honest
  // signer produces anything else, and it removes a malleability).
  const auto pair = x25519_generate();
  const Bytes msg = test::text("malleable?");
  const Bytes sig = xeddsa_sign(pair.private_key.view(), msg);
  const Bytes order = hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");  // L
  Bytes bumped = sig;
  const uint8_t sign = sig[63] & 0x80;
  // The sign bit is taken out so it does not enter the addition, and is put back after the length
  // check.
  bumped[63] &= 0x7f;
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    // Little-endian byte addition: v is at most 255 + 255 + 1 = 511, so the low 8 bits are stored
    // and bit 8 carries into the next byte.
    const unsigned v = bumped[32 + i] + order[i] + carry;
    bumped[32 + i] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
  // Confirms s + L still fits below bit 253, leaving the top bit free to carry the sign again.
  ASSERT_EQ(bumped[63] & 0xe0, 0);  // still a 253-bit value
  bumped[63] |= sign;
  EXPECT_TRUE(xeddsa_verify(pair.public_key, msg, sig));
  // The original verifies, but the same signature with s + L in place of s must not.
  EXPECT_FALSE(xeddsa_verify(pair.public_key, msg, bumped));
}

TEST(Xeddsa, MalformedKeysAreRejected) {
  const auto pair = x25519_generate();
  const Bytes sig = xeddsa_sign(pair.private_key.view(), {});
  const char* bad_keys[] = {
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // u = p - 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // u = p
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // u >= 2^255
      "0000000000000000000000000000000000000000000000000000000000000000",  // small order
      "0100000000000000000000000000000000000000000000000000000000000000",
  };
  // Verification must return false for each key against an otherwise valid signature, including u
  // values at or above p.
  for (const char* k : bad_keys) EXPECT_FALSE(xeddsa_verify(hex(k), {}, sig)) << k;
}

TEST(Xeddsa, SigningUsesTheRandomSourceOnce) {
  const auto pair = x25519_generate();
  const Bytes msg = test::text("m");
  const Bytes z(64, 0x5c);
  Bytes sig;
  {
    // The replacement source asserts one 64-byte request and fills it with z; a request of any
    // other size fails inside the lambda.
    ScopedRandomSource fixed([&](std::span<uint8_t> out) {
      ASSERT_EQ(out.size(), 64u);
      std::copy(z.begin(), z.end(), out.begin());
    });
    sig = xeddsa_sign(pair.private_key.view(), msg);
  }
  // Matching xeddsa_sign_with on z under kSignBitInSignature shows public signing is that rule
  // plus one 64-byte random draw.
  EXPECT_EQ(sig, detail::xeddsa_sign_with(pair.private_key.view(), msg, z,
                                          XeddsaRule::kSignBitInSignature));
  // With the default source back, two signatures of the same message differ, because each draws
  // fresh randomness.
  EXPECT_NE(xeddsa_sign(pair.private_key.view(), msg), xeddsa_sign(pair.private_key.view(), msg));
}

// One vector as hex text: public key, message (empty for the first) and signature.
struct Ed25519Case {
  const char* public_key;
  const char* message;
  const char* signature;
};

TEST(Ed25519, Rfc8032VectorsAndTampering) {
  const Ed25519Case cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9b46b"
       "d25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "11d8c"
       "387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984"
       "dc659"
       "4a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    const Bytes pk = hex(c.public_key), msg = hex(c.message), sig = hex(c.signature);
    EXPECT_TRUE(ed25519_verify(pk, msg, sig)) << c.public_key;
    Bytes bad = sig;
    // Flips the low bit of byte 10, inside the first 32 bytes of the signature.
    bad[10] ^= 1;
    EXPECT_FALSE(ed25519_verify(pk, msg, bad));
    Bytes bad_msg = msg;
    // Appending a zero byte changes the message, so the signature must no longer match.
    bad_msg.push_back(0);
    EXPECT_FALSE(ed25519_verify(pk, bad_msg, sig));
    EXPECT_FALSE(ed25519_verify(ByteView(pk).first(31), msg, sig));
  }
}

}  // namespace
}  // namespace tl::crypto
