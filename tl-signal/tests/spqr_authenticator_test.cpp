/*
 * Checks the post-quantum authenticator against stored vectors. Init derives a root and a MAC key
 * from the auth key, and update folds in an epoch secret built from the epoch and an ML-KEM shared
 * secret. Header and ciphertext MACs both depend on the epoch. The second test verifies a captured
 * payload whose first 64 bytes are the header and whose remaining bytes are its MAC.
 */
#include <gtest/gtest.h>

#include "spqr/authenticator.hpp"
#include "spqr_test_util.hpp"

namespace tl::signal::spqr {
namespace {

using testing::to_hex;
using testing::unhex;

TEST(SpqrAuthenticator, MatchesVectors) {
  const auto v = testing::load_vectors("kdf_vectors.json");
  const auto& a = v["authenticator"];
  Authenticator auth = Authenticator::init(unhex(v["auth_key"]));
  EXPECT_EQ(to_hex(auth.root.view()), a["initial"]["root"]);
  EXPECT_EQ(to_hex(auth.mac_key.view()), a["initial"]["mac_key"]);
  EXPECT_EQ(to_hex(auth.header_mac(a["hdr_mac_example"]["epoch"].get<uint64_t>(),
                                   unhex(a["hdr_mac_example"]["hdr"]))),
            a["hdr_mac_example"]["mac"]);

  const auto& k = a["scka_key_example"];
  const auto secret = epoch_secret(k["epoch"].get<uint64_t>(), unhex(k["mlkem_shared_secret"]));
  EXPECT_EQ(to_hex(secret.view()), k["epoch_secret"]);
  auth.update(k["epoch"].get<uint64_t>(), secret.view());
  EXPECT_EQ(to_hex(auth.root.view()), a["after_epoch1_secret"]["root"]);
  EXPECT_EQ(to_hex(auth.mac_key.view()), a["after_epoch1_secret"]["mac_key"]);

  // The ciphertext is the byte sequence 0 to 255 repeated up to 1088 bytes, handed to the MAC as
  // its first 960 bytes and its last 128.
  crypto::Bytes ct(1088);
  for (size_t i = 0; i < ct.size(); ++i) ct[i] = static_cast<uint8_t>(i);
  const crypto::ByteView view(ct);
  EXPECT_EQ(to_hex(auth.ciphertext_mac(a["ct_mac_example"]["epoch"].get<uint64_t>(),
                                       view.first(960), view.subspan(960))),
            a["ct_mac_example"]["mac"]);
  // The epoch is part of every MAC.
  EXPECT_NE(to_hex(auth.ciphertext_mac(2, view.first(960), view.subspan(960))),
            a["ct_mac_example"]["mac"]);
}

// A header and its MAC captured from the reference library, checked from its auth key.
TEST(SpqrAuthenticator, MatchesCapturedHeaderMac) {
  const auto v = testing::load_vectors("erasure_libsignal_capture.json");
  const auto& hdr = v["payloads"][0];
  const Authenticator auth = Authenticator::init(unhex(hdr["auth_key"]));
  EXPECT_EQ(to_hex(auth.mac_key.view()), hdr["hdr_mac_key"]);
  const auto payload = unhex(hdr["payload"]);
  const crypto::ByteView view(payload);
  // The MAC is computed at epoch 1 with the key derived by init alone, with no update.
  EXPECT_EQ(to_hex(auth.header_mac(1, view.first(64))), to_hex(view.subspan(64)));
}

}  // namespace
}  // namespace tl::signal::spqr
