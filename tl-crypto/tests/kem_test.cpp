/*
 * Checks the two key-encapsulation schemes end to end. Fixed seeds and messages go through the
 * deterministic entry points, and the results are compared with stored values: keys and
 * ciphertexts by their SHA3-256, shared secrets in full. Further tests split the ML-KEM-768 public
 * key and encapsulate in two steps. They also run the same checks on both schemes through one
 * table of function pointers, and swap the thread's random source to show that the drawing entry
 * points match the seeded ones.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include "test_util.hpp"
#include "tl/crypto/hash.hpp"
#include "tl/crypto/kyber1024.hpp"
#include "tl/crypto/ml_kem768.hpp"
#include "tl/crypto/random.hpp"

namespace tl::crypto {
namespace {

using test::hex;
using test::hex_of;

// Large keys and ciphertexts are compared through this digest, so a table row stays one short hex
// string instead of kilobytes.
std::string sha3_hex(ByteView b) {
  return hex_of(sha3_256(b));
}

// The seed goes whole to generate_from_seed and m to encapsulate_with. The three *_sha3 fields are
// digests of the outputs, while ss is the shared secret itself in hex.
struct KatCase {
  const char* seed;  // d || z
  const char* m;
  const char* pk_sha3;
  const char* sk_sha3;
  const char* ct_sha3;
  const char* ss;
};

// NIST round-3 KAT file of Kyber-1024 (PQCkemKAT_3168.rsp), counts 0 and 1. The DRBG output for
// each count is given as d || z and m; the large values are given by their SHA3-256.
const KatCase kKyberKat[] = {
    {"7c9935a0b07694aa0c6d10e4db6b1add2fd81a25ccb148032dcd739936737f2d8626ed79d451140800e03b59b956f"
     "8210e55"
     "6067407d13dc90fa9e8b872bfb8f",
     "147c03f7a5bebba406c8fae1874d7f13c80efe79a3a9a874cc09fe76f6997615",
     "8a39e87d531f3527c207edcc1db7faddcf9628391879b335c707839a0db051a8",
     "ed1f6cb687c37931ea2aa80d9c956f277a9df532649661035c6e2f9872132638",
     "3b4a9eca3917a8f4b16ab748352c74d76d06fa30efc033973d841de84ad89387",
     "b10f7394926ad3b49c5d62d5aeb531d5757538bcc0da9e550d438f1b61bd7419"},
    {"d60b93492a1d8c1c7ba6fc0b733137f3406cee8110a93f170e7a78658af326d9003271531cf27285b8721ed5cb468"
     "5304"
     "3b346a66cba6cf765f1b0eaa40bf672",
     "cde797df8ce67231f6c5d15811843e01eb2ab84c7490931240822adbddd72046",
     "c9ede13be3dbb0edc3ab08226cae11771ff4c0b04a564b64a0d9ff10e373e986",
     "9b5876610793ae42f683d94f736d8d7e0e033bee588bab07a31c9cdb4ab99a5d",
     "c89606e13bf52c34b2adc63474b6b3faec439e2a991873386d1e6ebf8768666e",
     "3aec4fc396e413b401bd85b5a7cf59c11cbe1e582e72dc5a1ddc76f78d395711"},
};

// Sizes are asserted before hashing, so a wrong-length key stops the case rather than producing a
// misleading digest mismatch. Decapsulation must then give back the same ss that encapsulation
// reported.
TEST(Kyber1024, NistRound3KnownAnswers) {
  for (const auto& c : kKyberKat) {
    const auto pair = kyber1024_generate_from_seed(hex(c.seed));
    ASSERT_EQ(pair.public_key.size(), kKyber1024PublicKeySize);
    ASSERT_EQ(pair.secret_key.size(), kKyber1024SecretKeySize);
    EXPECT_EQ(sha3_hex(pair.public_key), c.pk_sha3);
    EXPECT_EQ(sha3_hex(pair.secret_key.view()), c.sk_sha3);
    const auto enc = kyber1024_encapsulate_with(pair.public_key, hex(c.m));
    EXPECT_EQ(sha3_hex(enc.ciphertext), c.ct_sha3);
    EXPECT_EQ(hex_of(enc.shared_secret.view()), c.ss);
    const auto dec = kyber1024_decapsulate(pair.secret_key.view(), enc.ciphertext);
    ASSERT_TRUE(dec.has_value());
    EXPECT_EQ(hex_of(dec->view()), c.ss);
  }
}

// ML-KEM-768 values of the post-quantum ratchet's first epoch in our deterministic transcript
// (made by an independent implementation whose messages the reference library accepted).
TEST(MlKem768, RatchetTranscriptVectorsThroughTheSplitForm) {
  const auto pair =
      ml_kem768_generate_from_seed(hex("0fffe36b902d05101fc2c804a919aee784ec0cd93e58ea2243bc1e76e49"
                                       "0e1fa8fead03eba94e6889f47c306dd83e3bf"
                                       "724041d020dbc21b1d3ef42337fa8075"));
  // The header is checked byte for byte and the key vector only by digest, since the vector is the
  // bulk of the public key.
  const auto split = ml_kem768_split_public_key(pair.public_key);
  EXPECT_EQ(hex_of(split.header),
            "ceed2656c4105e90225125ba23bca87b70401e329058fc752501a975cc171fb5c4b814cc00ab0a1d221c64"
            "3045bbacf6"
            "dc811d95c88612c09edb5b9373e528ba");
  EXPECT_EQ(sha3_hex(split.key_vector),
            "bed276634d8c38a1ab2dbd3088f70a772d3a609b8228b41e6bf462cce9ca9574");
  EXPECT_EQ(sha3_hex(pair.secret_key.view()),
            "28af3aed1767b282e517723ce33bbe9de202d4d3ff3c70e9fb5b78fcfd9e18f5");

  const Bytes m = hex("a3a156d632825b10606e0a97064cad541f0c716be3b2ee8d1974d3950499c1d4");
  // The shared secret comes out of this first step, before the key vector has been seen, and it
  // must already equal the final one.
  const auto part1 = ml_kem768_encapsulate1_with(split.header, m);
  ASSERT_TRUE(part1.has_value());
  EXPECT_EQ(sha3_hex(part1->ciphertext1),
            "1f84290991a7eb1ebde25bdaca2aa3de99489c1545552d4036d22bfbe4896c45");
  EXPECT_EQ(hex_of(part1->shared_secret.view()),
            "1f1009881ebf98e5416aed96095392d9b8c34d618a46a0e936f01f109d2cdb65");
  // The second step needs only the saved state from step one and the key vector; the header is not
  // passed again.
  const auto ct2 = ml_kem768_encapsulate2(part1->state.view(), split.key_vector);
  ASSERT_TRUE(ct2.has_value());
  EXPECT_EQ(sha3_hex(*ct2), "7412b63a0b76cac3b2455f646f82dbb3695b7df46f3364e61fd5c949e6fff2fb");

  // The split encapsulation is the one-shot encapsulation cut in two.
  const auto whole = ml_kem768_encapsulate_with(pair.public_key, m);
  // ciphertext1 followed by the second part must equal the one-shot ciphertext byte for byte.
  // Decapsulating that joined ciphertext must give the secret from step one, and joining header
  // and vector must rebuild the original public key.
  Bytes joined = part1->ciphertext1;
  joined.insert(joined.end(), ct2->begin(), ct2->end());
  EXPECT_EQ(joined, whole.ciphertext);
  const auto dec = ml_kem768_decapsulate(pair.secret_key.view(), joined);
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(hex_of(dec->view()),
            "1f1009881ebf98e5416aed96095392d9b8c34d618a46a0e936f01f109d2cdb65");
  EXPECT_EQ(ml_kem768_join_public_key(split.header, split.key_vector),
            std::optional<Bytes>(pair.public_key));
}

TEST(MlKem768, SplitFormRejectsVectorsThatDoNotMatchTheHeader) {
  const auto pair = ml_kem768_generate();
  const auto split = ml_kem768_split_public_key(pair.public_key);
  const auto part1 = ml_kem768_encapsulate1(split.header);
  ASSERT_TRUE(part1.has_value());
  Bytes tampered = split.key_vector;
  // A single flipped bit deep inside the vector is enough for both encapsulate2 and join to refuse
  // it.
  tampered[100] ^= 1;
  EXPECT_FALSE(ml_kem768_encapsulate2(part1->state.view(), tampered).has_value());
  EXPECT_FALSE(ml_kem768_join_public_key(split.header, tampered).has_value());
  // A coefficient of 4095 fails the modulus check even before the hash.
  Bytes unreduced = split.key_vector;
  // With 12-bit packing, coefficient 0 is byte 0 plus the low four bits of byte 1. Here that is
  // 0xff | 0x0f << 8 = 4095, which is above the modulus.
  unreduced[0] = 0xff;
  unreduced[1] |= 0x0f;
  EXPECT_FALSE(ml_kem768_encapsulate2(part1->state.view(), unreduced).has_value());
  // Shortened state, header and vector inputs are each refused with an empty result rather than
  // being read as if complete.
  EXPECT_FALSE(ml_kem768_encapsulate2(ByteView(part1->state.view()).first(95), split.key_vector)
                   .has_value());
  EXPECT_FALSE(ml_kem768_encapsulate1(ByteView(split.header).first(63)).has_value());
  EXPECT_FALSE(
      ml_kem768_join_public_key(split.header, ByteView(split.key_vector).first(1151)).has_value());
}

// pk, sk and ct are the expected byte sizes of public key, secret key and ciphertext. They let one
// test body check both schemes.
struct KemOps {
  const char* name;
  KemKeyPair (*generate)();
  KemEncapsulation (*encapsulate)(ByteView);
  std::optional<SecretBytes> (*decapsulate)(ByteView, ByteView);
  bool (*valid)(ByteView);
  size_t pk, sk, ct;
};

const KemOps kKems[] = {
    {"kyber1024", kyber1024_generate, kyber1024_encapsulate, kyber1024_decapsulate,
     kyber1024_public_key_is_valid, kKyber1024PublicKeySize, kKyber1024SecretKeySize,
     kKyber1024CiphertextSize},
    {"ml-kem-768", ml_kem768_generate, ml_kem768_encapsulate, ml_kem768_decapsulate,
     ml_kem768_public_key_is_valid, kMlKem768PublicKeySize, kMlKem768SecretKeySize,
     kMlKem768CiphertextSize},
};

TEST(Kem, RoundTripImplicitRejectionAndSizes) {
  for (const auto& kem : kKems) {
    SCOPED_TRACE(kem.name);
    const auto pair = kem.generate();
    ASSERT_EQ(pair.public_key.size(), kem.pk);
    ASSERT_EQ(pair.secret_key.size(), kem.sk);
    EXPECT_TRUE(kem.valid(pair.public_key));
    const auto enc = kem.encapsulate(pair.public_key);
    ASSERT_EQ(enc.ciphertext.size(), kem.ct);
    const auto dec = kem.decapsulate(pair.secret_key.view(), enc.ciphertext);
    ASSERT_TRUE(dec.has_value());
    EXPECT_TRUE(equal_ct(dec->view(), enc.shared_secret.view()));

    // A changed ciphertext gives a different, deterministic secret (implicit rejection).
    Bytes bad = enc.ciphertext;
    // Flips bit 4 of the middle ciphertext byte, which gives a ciphertext of the correct length
    // but wrong content.
    bad[kem.ct / 2] ^= 0x10;
    // Implicit rejection: decapsulation still returns a secret, which differs from the real one
    // and is the same on both calls.
    const auto rej1 = kem.decapsulate(pair.secret_key.view(), bad);
    const auto rej2 = kem.decapsulate(pair.secret_key.view(), bad);
    ASSERT_TRUE(rej1 && rej2);
    EXPECT_FALSE(equal_ct(rej1->view(), enc.shared_secret.view()));
    EXPECT_TRUE(equal_ct(rej1->view(), rej2->view()));
    // Another key pair cannot recover the secret.
    const auto other = kem.generate();
    // The result is dereferenced directly because a ciphertext of the correct length still yields
    // a value under implicit rejection.
    EXPECT_FALSE(equal_ct(kem.decapsulate(other.secret_key.view(), enc.ciphertext)->view(),
                          enc.shared_secret.view()));

    // A length error, unlike altered content, gives no value at all. The same holds for a secret
    // key one byte short.
    EXPECT_FALSE(kem.decapsulate(pair.secret_key.view(), ByteView(enc.ciphertext).first(kem.ct - 1))
                     .has_value());
    EXPECT_FALSE(kem.decapsulate(ByteView(pair.secret_key.view()).first(kem.sk - 1), enc.ciphertext)
                     .has_value());
    EXPECT_FALSE(kem.valid(ByteView(pair.public_key).first(kem.pk - 1)));
    // Raises coefficient 0 to 4095, as in the split-form test. The plain encapsulate reports this
    // by throwing, while encapsulate1 returns nothing.
    Bytes unreduced = pair.public_key;
    unreduced[0] = 0xff;
    unreduced[1] |= 0x0f;
    EXPECT_FALSE(kem.valid(unreduced));
    EXPECT_THROW(kem.encapsulate(unreduced), std::invalid_argument);
  }
}

TEST(Kem, RandomnessIsDrawnAsDocumented) {
  // Key generation draws d || z and encapsulation m, so a fixed source reproduces the
  // deterministic forms.
  const Bytes seed = test::range(0, 64), m = test::range(100, 132);
  // Each source hands out the given bytes in order and fails the test if asked for more than it
  // holds. The copy captured in the lambda keeps its own position.
  auto fixed = [](const Bytes& bytes) {
    return [bytes, used = size_t{0}](std::span<uint8_t> out) mutable {
      ASSERT_LE(used + out.size(), bytes.size());
      std::copy_n(bytes.begin() + static_cast<long>(used), out.size(), out.begin());
      used += out.size();
    };
  };
  // Declared outside the blocks so the results outlive each ScopedRandomSource, which is limited
  // to its own block.
  KemKeyPair k1, m1;
  KemEncapsulation e1, f1;
  {
    ScopedRandomSource s(fixed(seed));
    k1 = kyber1024_generate();
  }
  {
    ScopedRandomSource s(fixed(seed));
    m1 = ml_kem768_generate();
  }
  {
    ScopedRandomSource s(fixed(m));
    e1 = kyber1024_encapsulate(k1.public_key);
  }
  {
    ScopedRandomSource s(fixed(m));
    f1 = ml_kem768_encapsulate(m1.public_key);
  }
  // seed is the 64 bytes 0..63, taken as d || z, and m is the 32 bytes 100..131. Each random run
  // must match its seeded twin.
  EXPECT_EQ(k1.public_key, kyber1024_generate_from_seed(seed).public_key);
  EXPECT_EQ(m1.public_key, ml_kem768_generate_from_seed(seed).public_key);
  EXPECT_EQ(e1.ciphertext, kyber1024_encapsulate_with(k1.public_key, m).ciphertext);
  EXPECT_EQ(f1.ciphertext, ml_kem768_encapsulate_with(m1.public_key, m).ciphertext);
}

TEST(MlKem768, DecapsulationChecksTheKeyHashInTheSecretKey) {
  const auto pair = ml_kem768_generate();
  const auto enc = ml_kem768_encapsulate(pair.public_key);
  SecretBytes broken = pair.secret_key.clone();
  // The ML-KEM-768 decapsulation key is the 1152-byte private vector, then the 1184-byte public
  // key, then H(ek). So this offset is the first byte of H(ek), and a mismatch there makes
  // decapsulation return nothing rather than an implicit-rejection secret.
  broken[1152 + 1184] ^= 1;  // inside H(ek)
  EXPECT_FALSE(ml_kem768_decapsulate(broken.view(), enc.ciphertext).has_value());
}

}  // namespace
}  // namespace tl::crypto
