/*
 * Tests the storage records for pre-keys, signed pre-keys and Kyber pre-keys: round trips, the
 * protobuf layout at chosen offsets, and refusal of malformed input by all three parsers. field
 * and test_kem_pair build inputs that the record classes would not write themselves.
 */
#include "tl/signal/records.hpp"

#include <gtest/gtest.h>

#include "tl/signal/error.hpp"

namespace tl::signal {
namespace {

using crypto::Bytes;

// Protobuf field header and length for fields below 16 and lengths below 2^14.
void field(Bytes& out, int number, const Bytes& value) {
  // Field 3 gives 0x1A, and a 33-byte value is then preceded by the single length byte 0x21.
  out.push_back(static_cast<uint8_t>(number << 3 | 2));
  size_t n = value.size();
  while (n >= 0x80) {
    out.push_back(static_cast<uint8_t>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<uint8_t>(n));
  out.insert(out.end(), value.begin(), value.end());
}

// Fills the public key with fill and the secret key with fill + 1, and sets only the leading byte
// to the Kyber type so that both deserialize.
KemKeyPair test_kem_pair(uint8_t fill) {
  Bytes pub(kKemPublicKeySize, fill);
  pub[0] = kKyber1024KeyType;
  Bytes secret(kKemSecretKeySize, static_cast<uint8_t>(fill + 1));
  secret[0] = kKyber1024KeyType;
  return {KemPublicKey::deserialize(pub), KemSecretKey::deserialize(secret)};
}

TEST(PreKeyRecord, RoundTripsAndUsesTheStorageLayout) {
  const PreKeyRecord record(77, KeyPair::generate());
  const crypto::SecretBytes wire = record.serialize();
  // id (field 1, varint 77), public key (field 2), private key (field 3).
  EXPECT_EQ(wire[0], 0x08);
  EXPECT_EQ(wire[1], 77);
  // Id 77 fits in one varint byte, so field 2 starts at offset 2.
  EXPECT_EQ(wire[2], 0x12);
  const PreKeyRecord back = PreKeyRecord::deserialize(wire.view());
  EXPECT_EQ(back.id(), 77u);
  EXPECT_EQ(back.key_pair().public_key, record.key_pair().public_key);
  EXPECT_TRUE(
      crypto::equal_ct(back.key_pair().private_key.bytes(), record.key_pair().private_key.bytes()));
}

TEST(SignedPreKeyRecord, RoundTripsWithSignatureAndMillisecondTimestamp) {
  const PrivateKey identity = PrivateKey::generate();
  const uint64_t stamp = 1765800000123;
  const SignedPreKeyRecord record = SignedPreKeyRecord::generate(0xEFFFFF, stamp, identity);
  EXPECT_TRUE(
      identity.public_key().verify(record.key_pair().public_key.serialize(), record.signature()));
  const crypto::SecretBytes wire = record.serialize();
  const SignedPreKeyRecord back = SignedPreKeyRecord::deserialize(wire.view());
  EXPECT_EQ(back.id(), 0xEFFFFFu);
  EXPECT_EQ(back.timestamp(), stamp);
  EXPECT_EQ(back.signature(), record.signature());
  EXPECT_EQ(back.key_pair().public_key, record.key_pair().public_key);
  // The timestamp is field 5 as fixed64, the last 9 bytes.
  const auto tail = wire.view().last(9);
  EXPECT_EQ(tail[0], 0x29);
  uint64_t read = 0;
  // 0x29 is field 5 with wire type 1; reading bytes 8 down to 1 assembles the little-endian
  // fixed64 after it.
  for (int i = 8; i >= 1; --i) read = read << 8 | tail[static_cast<size_t>(i)];
  EXPECT_EQ(read, stamp);
}

TEST(KyberPreKeyRecord, RoundTripsInTheSignedPreKeyLayout) {
  // The signature is 64 arbitrary bytes, and it comes back unchanged after the round trip.
  const KyberPreKeyRecord record(0xF00000, 42, test_kem_pair(3), Bytes(64, 9));
  const crypto::SecretBytes wire = record.serialize();
  const KyberPreKeyRecord back = KyberPreKeyRecord::deserialize(wire.view());
  EXPECT_EQ(back.id(), 0xF00000u);
  EXPECT_EQ(back.timestamp(), 42u);
  EXPECT_EQ(back.signature(), Bytes(64, 9));
  EXPECT_EQ(back.key_pair().public_key, record.key_pair().public_key);
  EXPECT_TRUE(
      crypto::equal_ct(back.key_pair().secret_key.raw(), record.key_pair().secret_key.raw()));
  // A Kyber record read as a signed pre-key record fails on its key type.
  EXPECT_THROW(SignedPreKeyRecord::deserialize(wire.view()), SignalError);
}

TEST(Records, RefuseMalformedInput) {
  const KeyPair pair = KeyPair::generate();
  const Bytes pub = pair.public_key.serialize();
  const Bytes priv(pair.private_key.bytes().begin(), pair.private_key.bytes().end());
  Bytes no_private;
  field(no_private, 2, pub);
  Bytes short_private;
  field(short_private, 2, pub);
  field(short_private, 3, Bytes(31, 1));
  Bytes wrong_type = pub;
  wrong_type[0] = 0x06;
  Bytes bad_public;
  field(bad_public, 2, wrong_type);
  field(bad_public, 3, priv);
  // Field 2 claims 33 bytes (0x21), but only one follows.
  const Bytes truncated = {0x12, 0x21, 0x05};
  // 0x0F is field 1 with wire type 7, which protobuf does not define.
  const Bytes bad_wire_type = {0x0F};

  // Every input is fed to all three parsers, and each parser must throw.
  for (const Bytes& input : {no_private, short_private, bad_public, truncated, bad_wire_type}) {
    EXPECT_THROW(PreKeyRecord::deserialize(input), SignalError);
    EXPECT_THROW(SignedPreKeyRecord::deserialize(input), SignalError);
    EXPECT_THROW(KyberPreKeyRecord::deserialize(input), SignalError);
  }
}

}  // namespace
}  // namespace tl::signal
