/*
 * Tests the key types: 33-byte public keys with a leading type byte, private key clamping, signing
 * and agreement, the identity key pair record, and KEM keys checked by type byte and length.
 * Malformed inputs sit in tables together with the exact SignalError message each must raise, so
 * rewording an error breaks these tests.
 */
#include "tl/signal/keys.hpp"

#include <gtest/gtest.h>

#include "tl/signal/error.hpp"
#include "tl/signal/kem.hpp"

namespace tl::signal {
namespace {

using crypto::Bytes;

// Returns n bytes of rest with the first byte set to first, the shape of a typed key; n of 0 gives
// empty bytes.
Bytes filled(size_t n, uint8_t first, uint8_t rest) {
  Bytes b(n, rest);
  if (n > 0) b[0] = first;
  return b;
}

TEST(PublicKey, RoundTripsThe33ByteForm) {
  const KeyPair pair = KeyPair::generate();
  const Bytes wire = pair.public_key.serialize();
  ASSERT_EQ(wire.size(), kPublicKeySize);
  EXPECT_EQ(wire[0], 0x05);
  EXPECT_EQ(PublicKey::deserialize(wire), pair.public_key);
}

TEST(PublicKey, IgnoresTrailingBytes) {
  const KeyPair pair = KeyPair::generate();
  Bytes wire = pair.public_key.serialize();
  wire.push_back(0xAA);
  EXPECT_EQ(PublicKey::deserialize(wire), pair.public_key);
}

struct BadKey {
  Bytes bytes;
  const char* error;
};

TEST(PublicKey, RefusesMalformedKeys) {
  // The type is checked before the length: 33 bytes with a wrong type report the type, while a
  // correct first byte with a wrong length reports the length.
  const BadKey cases[] = {
      {{}, "no key type identifier"},
      {filled(33, 0x06, 1), "bad key type <0x06>"},
      {filled(33, 0x08, 1), "bad key type <0x08>"},
      {filled(32, 0x05, 1), "bad key length <32>"},
      {filled(1, 0x05, 1), "bad key length <1>"},
  };
  for (const auto& c : cases) {
    try {
      PublicKey::deserialize(c.bytes);
      ADD_FAILURE() << "accepted " << c.error;
    } catch (const SignalError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(PrivateKey, ClampsWhenRead) {
  // With all-ones input, clamping clears the low 3 bits of byte 0 (0xFF to 0xF8) and the top bit
  // of byte 31 (to 0x7F), and leaves the middle bytes alone.
  const Bytes raw(32, 0xFF);
  const PrivateKey key = PrivateKey::deserialize(raw);
  EXPECT_EQ(key.bytes()[0], 0xF8);
  EXPECT_EQ(key.bytes()[31], 0x7F);
  EXPECT_EQ(key.bytes()[5], 0xFF);
  // Only exactly 32 bytes are accepted.
  EXPECT_THROW(PrivateKey::deserialize(Bytes(31, 1)), SignalError);
  EXPECT_THROW(PrivateKey::deserialize(Bytes(33, 1)), SignalError);
}

TEST(PrivateKey, SignaturesVerifyOnlyWithTheMatchingKeyAndMessage) {
  const KeyPair a = KeyPair::generate();
  const KeyPair b = KeyPair::generate();
  const Bytes message = {1, 2, 3};
  const Bytes sig = a.private_key.sign(message);
  ASSERT_EQ(sig.size(), kSignatureSize);
  EXPECT_TRUE(a.public_key.verify(message, sig));
  EXPECT_FALSE(b.public_key.verify(message, sig));
  EXPECT_FALSE(a.public_key.verify(Bytes{1, 2, 4}, sig));
  // A signature one byte short fails verification rather than throwing.
  EXPECT_FALSE(a.public_key.verify(message, Bytes(sig.begin(), sig.end() - 1)));
}

TEST(PrivateKey, AgreementIsSymmetric) {
  const KeyPair a = KeyPair::generate();
  const KeyPair b = KeyPair::generate();
  auto ab = a.private_key.agree(b.public_key);
  auto ba = b.private_key.agree(a.public_key);
  ASSERT_TRUE(ab && ba);
  // The two shared secrets are compared through equal_ct on their views.
  EXPECT_TRUE(crypto::equal_ct(ab->view(), ba->view()));
}

TEST(IdentityKeyPair, RoundTripsItsRecord) {
  const IdentityKeyPair pair = IdentityKeyPair::generate();
  const crypto::SecretBytes wire = pair.serialize();
  // Field 1 (33 bytes) then field 2 (32 bytes).
  ASSERT_EQ(wire.size(), 2u + 33u + 2u + 32u);
  EXPECT_EQ(wire[0], 0x0A);
  EXPECT_EQ(wire[1], 33);
  // Field 2's key byte sits at offset 35, right after the 2 header bytes and the 33 bytes of field
  // 1.
  EXPECT_EQ(wire[35], 0x12);
  const IdentityKeyPair back = IdentityKeyPair::deserialize(wire.view());
  EXPECT_EQ(back.public_key(), pair.public_key());
  EXPECT_TRUE(crypto::equal_ct(back.private_key().bytes(), pair.private_key().bytes()));
}

TEST(IdentityKeyPair, RefusesRecordsWithoutValidKeys) {
  const Bytes cases[] = {
      {},                  // both keys missing
      {0x0A, 0x01, 0x05},  // short public key
      {0xFF, 0xFF, 0xFF},  // not protobuf
  };
  for (const auto& c : cases) EXPECT_THROW(IdentityKeyPair::deserialize(c), SignalError);
}

TEST(KemKeys, CheckTypeByteAndLength) {
  EXPECT_NO_THROW(KemPublicKey::deserialize(filled(kKemPublicKeySize, 0x08, 3)));
  EXPECT_NO_THROW(KemSecretKey::deserialize(filled(kKemSecretKeySize, 0x08, 3)));
  struct Case {
    Bytes bytes;
    bool is_public;
    const char* error;
  };
  // Reported lengths count the whole input, type byte included, so one byte short of
  // kKemPublicKeySize shows 1568.
  const Case cases[] = {
      {filled(kKemPublicKeySize, 0x0A, 3), true, "bad KEM key type <0x0a>"},
      {filled(kKemPublicKeySize, 0x07, 3), true, "bad KEM key type <0x07>"},
      {filled(kKemPublicKeySize - 1, 0x08, 3), true, "bad KEM key length <1568>"},
      {filled(kKemPublicKeySize + 1, 0x08, 3), true, "bad KEM key length <1570>"},
      {filled(kKemSecretKeySize - 1, 0x08, 3), false, "bad KEM key length <3168>"},
      {{}, false, "no key type identifier"},
  };
  for (const auto& c : cases) {
    try {
      if (c.is_public) {
        KemPublicKey::deserialize(c.bytes);
      } else {
        KemSecretKey::deserialize(c.bytes);
      }
      ADD_FAILURE() << "accepted " << c.error;
    } catch (const SignalError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(KemKeys, SerializeWithTheTypeByte) {
  const Bytes pub = filled(kKemPublicKeySize, 0x08, 9);
  EXPECT_EQ(KemPublicKey::deserialize(pub).serialize(), pub);
  const Bytes secret = filled(kKemSecretKeySize, 0x08, 7);
  // The secret key serializes to SecretBytes, so it is compared through its view.
  const crypto::SecretBytes back = KemSecretKey::deserialize(secret).serialize();
  EXPECT_TRUE(crypto::equal_ct(back.view(), secret));
}

}  // namespace
}  // namespace tl::signal
