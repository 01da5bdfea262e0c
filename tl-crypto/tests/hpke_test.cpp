/*
 * Checks HPKE. Fixed vectors drive the detail functions in order: derive both private keys,
 * encapsulate to the recipient, decapsulate, then run the key schedule and compare key, base nonce
 * and exporter secret. A random round trip of hpke_seal and hpke_open then checks sizes, and that
 * a wrong private key, info, aad or encapsulated key gives no plaintext.
 */
#include "tl/crypto/hpke.hpp"

#include <gtest/gtest.h>

#include "hpke_internal.hpp"
#include "test_util.hpp"
#include "tl/crypto/x25519.hpp"

namespace tl::crypto {
namespace {

using test::hex;
using test::hex_of;

// RFC 9180 appendix A.1.1: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, AES-128-GCM, base mode. The
// KEM, the labels and the key schedule are ours; only the AEAD differs from our suite, so the
// schedule is checked with Nk = 16 and the AES-128-GCM identifier.
TEST(Hpke, Rfc9180BaseModeX25519Vectors) {
  // The private key is derived from the vector's input key material and must equal the expected
  // bytes.
  const SecretBytes sk_e = detail::hpke_derive_private_key(
      hex("7268600d403fce431561aef583ee1613527cff655c1343f29812e66706df3234"));
  const SecretBytes sk_r = detail::hpke_derive_private_key(
      hex("6db9df30aa07dd42ee5e8181afdb977e538f5e1fec8a06223f33f7013e525037"));
  EXPECT_EQ(hex_of(sk_e.view()),
            "52c4a758a802cd8b936eceea314432798d5baf2d7e9235dc084ab1b9cfa2f736");
  EXPECT_EQ(hex_of(sk_r.view()),
            "4612c550263fc8ad58375df3f557aac531d26850903e55a9f23f21d8534e8ac8");
  const Bytes pk_r = x25519_public_from_private(sk_r.view());

  Bytes enc;
  // hpke_encap writes the encapsulated key into enc and returns the shared secret as an optional,
  // empty on failure.
  const auto shared = detail::hpke_encap(sk_e.view(), pk_r, enc);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(hex_of(enc), "37fda3567bdbd628e88668c3c8d7e97d1d1253b6d4ea6d44c150f741f1bf4431");
  EXPECT_EQ(hex_of(shared->view()),
            "fe0e18c9f024ce43799ae393c7e8fe8fce9d218875e8227b0187c04e7d2ea1fc");
  const auto decap = detail::hpke_decap(sk_r.view(), enc);
  ASSERT_TRUE(decap.has_value());
  // Decapsulating enc with the recipient key must give the same shared secret.
  EXPECT_TRUE(equal_ct(decap->view(), shared->view()));

  const auto ctx =
      detail::hpke_key_schedule(shared->view(), hex("4f6465206f6e2061204772656369616e2055726e"),
                                detail::kHpkeAeadAes128Gcm, 16);
  EXPECT_EQ(hex_of(ctx.key.view()), "4531685d41d65f03dc48f6b8302c05b0");
  EXPECT_EQ(hex_of(ctx.base_nonce), "56d890e5accaaf011cff4b7d");
  EXPECT_EQ(hex_of(ctx.exporter_secret.view()),
            "45ff1c2e220db587171952c0592d5f5ebe103f1561a2614e38f2ffd47e99e3f8");
}

TEST(Hpke, SealOpenRoundTripAndRejections) {
  const auto recipient = x25519_generate();
  const Bytes info = test::text("tessaline info"), aad = test::text("aad");
  const Bytes pt = test::text("sealed sender certificate");
  const auto sealed = hpke_seal(recipient.public_key, info, aad, pt);
  EXPECT_EQ(sealed.encapsulated_key.size(), kHpkeEncapsulatedKeySize);
  // The ciphertext is the plaintext plus a 16-byte tag, e.g. 25 + 16 = 41 bytes here.
  EXPECT_EQ(sealed.ciphertext.size(), pt.size() + 16);
  const auto opened = hpke_open(recipient.private_key.view(), sealed.encapsulated_key, info, aad,
                                sealed.ciphertext);
  // Comparing optionals checks both that opening succeeded and that the content matches.
  EXPECT_EQ(opened, std::optional<Bytes>(pt));

  const auto other = x25519_generate();
  EXPECT_FALSE(
      hpke_open(other.private_key.view(), sealed.encapsulated_key, info, aad, sealed.ciphertext));
  EXPECT_FALSE(hpke_open(recipient.private_key.view(), sealed.encapsulated_key, test::text("x"),
                         aad, sealed.ciphertext));
  EXPECT_FALSE(hpke_open(recipient.private_key.view(), sealed.encapsulated_key, info, {},
                         sealed.ciphertext));
  Bytes bad_enc = sealed.encapsulated_key;
  // Flipping one bit of the encapsulated key changes the derived secret, so opening must fail.
  bad_enc[3] ^= 1;
  EXPECT_FALSE(hpke_open(recipient.private_key.view(), bad_enc, info, aad, sealed.ciphertext));
  EXPECT_FALSE(hpke_open(recipient.private_key.view(), ByteView(bad_enc).first(31), info, aad,
                         sealed.ciphertext));
  EXPECT_FALSE(hpke_open(recipient.private_key.view(), Bytes(32, 0), info, aad, sealed.ciphertext));
  // A bad encapsulated key gives an empty result from open, but a bad recipient key passed to seal
  // is a caller error and throws.
  EXPECT_THROW(hpke_seal(Bytes(32, 0), info, aad, pt), std::invalid_argument);
  // Two seals of the same message use different ephemeral keys.
  EXPECT_NE(hpke_seal(recipient.public_key, info, aad, pt).encapsulated_key,
            sealed.encapsulated_key);
}

}  // namespace
}  // namespace tl::crypto
