// Device provisioning: the one-time key, opening the sealed message, adopting its identity.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "tl/crypto/base64.hpp"
#include "tl/crypto/hpke.hpp"

namespace tl::engine {
namespace {

using testing::Json;
using testing::MemEngine;

// The single message for a body that cannot be opened, whether it was sealed to another key,
// carries a wrong version byte or is too short.
constexpr const char* kNotForUs = "this link message isn't for this computer (or it was changed)";

// Converts Base64url to standard Base64 and pads it to a multiple of 4. The shown 33-byte key is
// 44 characters, so it needs no padding.
crypto::Bytes from_base64url(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text += '=';
  return crypto::base64_decode(text).value();
}

// What the primary device does: seal `plaintext` to the shown key.
std::string seal(const std::string& shown_key, const std::string& plaintext, uint8_t version = 1) {
  // The shown key is a type byte 0x05 followed by the key; subspan(1) passes the remaining 32
  // bytes to HPKE.
  const crypto::Bytes key = from_base64url(shown_key);
  EXPECT_EQ(key.size(), 33u);
  EXPECT_EQ(key[0], 0x05);
  const auto sealed =
      crypto::hpke_seal(crypto::ByteView(key).subspan(1), crypto::as_bytes(kProvisioningInfo), {},
                        crypto::as_bytes(plaintext));
  // The body is the version byte, then the encapsulated key, then the ciphertext; version lets a
  // case send a wrong version byte.
  crypto::Bytes body{version};
  body.insert(body.end(), sealed.encapsulated_key.begin(), sealed.encapsulated_key.end());
  body.insert(body.end(), sealed.ciphertext.begin(), sealed.ciphertext.end());
  return crypto::base64_encode(body);
}

// Plays the primary device: it holds an identity whose serialized key pair record travels inside
// the sealed message.
struct Primary {
  signal::IdentityKeyPair identity = signal::IdentityKeyPair::generate();
  // identity is the Base64 of the full key pair record, and extra is an arbitrary object the new
  // device should return unchanged.
  std::string sealed_json() const {
    return Json{{"accountId", "acct-7"},
                {"identity", crypto::base64_encode(identity.serialize().view())},
                {"linkCode", "4821"},
                {"extra", {{"name", "phone"}}}}
        .dump();
  }
};

TEST(Provisioning, KeypairOpenAdoptTakesOverTheAccountIdentity) {
  MemEngine engine;
  Primary primary;
  const std::string shown = engine.ok("provisionKeypair")["publicKey"];
  // 44 characters with no '+', '/' or '=' is unpadded Base64url of 33 bytes.
  EXPECT_EQ(shown.size(), 44u);
  EXPECT_EQ(shown.find_first_of("+/="), std::string::npos);
  const Json opened = engine.ok("provisionOpen", {{"body", seal(shown, primary.sealed_json())}});
  EXPECT_EQ(opened,
            Json({{"accountId", "acct-7"}, {"linkCode", "4821"}, {"extra", {{"name", "phone"}}}}));
  // Open keeps the received identity in memory only; nothing reaches the store until
  // provisionAdopt.
  EXPECT_TRUE(engine.kv.entries().empty());  // opening does not touch the store
  const Json upload = engine.ok("provisionAdopt", {{"preKeyCount", 2}});
  EXPECT_EQ(upload["identityKey"],
            crypto::base64_encode(primary.identity.public_key().serialize()));
  EXPECT_EQ(upload["preKeys"].size(), 2u);
  EXPECT_EQ(engine.ok("identityKey")["value"], upload["identityKey"]);
  // Once an identity exists in the store, adopting again is refused.
  EXPECT_EQ(engine.error("provisionAdopt", {{"preKeyCount", 2}}),
            "this device is already set up; reset it first");
}

// Each case runs on a fresh MemEngine. error() yields "(ok)" when the call succeeds, so a case can
// assert success and failure the same way.
TEST(Provisioning, EdgeCaseTable) {
  Primary primary;
  const std::string good = primary.sealed_json();
  struct Case {
    const char* what;
    std::function<void(MemEngine&)> run;
  };
  const Case cases[] = {
      {"open without a key pair",
       [](MemEngine& e) {
         EXPECT_EQ(e.error("provisionOpen", {{"body", "AQ=="}}), "no link in progress");
       }},
      {"second open of the same body",
       [&](MemEngine& e) {
         const std::string body = seal(e.ok("provisionKeypair")["publicKey"], good);
         EXPECT_EQ(e.error("provisionOpen", {{"body", body}}), "(ok)");
         // A successful open consumes the one-time key pair, so the same body cannot be opened
         // twice.
         EXPECT_EQ(e.error("provisionOpen", {{"body", body}}), "no link in progress");
       }},
      {"sealed to another key, then the right body",
       [&](MemEngine& e) {
         MemEngine other;
         const std::string wrong = seal(other.ok("provisionKeypair")["publicKey"], good);
         const std::string right = seal(e.ok("provisionKeypair")["publicKey"], good);
         // A failed open also consumes the key: the correctly sealed body sent afterwards finds no
         // link in progress.
         EXPECT_EQ(e.error("provisionOpen", {{"body", wrong}}), kNotForUs);
         EXPECT_EQ(e.error("provisionOpen", {{"body", right}}), "no link in progress");
       }},
      {"wrong version byte",
       [&](MemEngine& e) {
         EXPECT_EQ(e.error("provisionOpen",
                           {{"body", seal(e.ok("provisionKeypair")["publicKey"], good, 2)}}),
                   kNotForUs);
       }},
      {"body shorter than 33 bytes",
       [&](MemEngine& e) {
         e.ok("provisionKeypair");
         // 32 bytes of 0x01 fail with the same message as a body sealed to another key.
         EXPECT_EQ(
             e.error("provisionOpen", {{"body", crypto::base64_encode(crypto::Bytes(32, 1))}}),
             kNotForUs);
       }},
      {"bad base64 uses the key up",
       [&](MemEngine& e) {
         e.ok("provisionKeypair");
         // Base64 errors report their own message but still use the key up.
         EXPECT_EQ(e.error("provisionOpen", {{"body", "A"}}), "bad base64");
         EXPECT_EQ(e.error("provisionOpen", {{"body", "AQ=="}}), "no link in progress");
       }},
      {"plaintext without identity",
       [&](MemEngine& e) {
         const std::string body =
             seal(e.ok("provisionKeypair")["publicKey"], R"({"accountId":"a","linkCode":"1"})");
         // A message without identity, like one that is not JSON, is reported as damaged.
         EXPECT_EQ(e.error("provisionOpen", {{"body", body}}), "the link message is damaged");
       }},
      {"plaintext that is not JSON",
       [&](MemEngine& e) {
         const std::string body = seal(e.ok("provisionKeypair")["publicKey"], "{identity");
         EXPECT_EQ(e.error("provisionOpen", {{"body", body}}), "the link message is damaged");
       }},
      {"absent accountId and extra read as null",
       [&](MemEngine& e) {
         // Open does not check that the identity parses, because only adopt does. Unknown members
         // such as x are dropped, and absent accountId and extra come back as null.
         const std::string body = seal(e.ok("provisionKeypair")["publicKey"],
                                       R"({"identity":"AA==","linkCode":"9","x":1})");
         EXPECT_EQ(e.ok("provisionOpen", {{"body", body}}),
                   Json({{"accountId", nullptr}, {"linkCode", "9"}, {"extra", nullptr}}));
       }},
      {"adopt before open",
       [](MemEngine& e) {
         e.ok("provisionKeypair");
         EXPECT_EQ(e.error("provisionAdopt", {{"preKeyCount", 1}}), "no identity received");
       }},
      {"keypair after open forgets the identity",
       [&](MemEngine& e) {
         e.ok("provisionOpen", {{"body", seal(e.ok("provisionKeypair")["publicKey"], good)}});
         // A new key pair discards an identity received under the previous one.
         e.ok("provisionKeypair");
         EXPECT_EQ(e.error("provisionAdopt", {{"preKeyCount", 1}}), "no identity received");
       }},
      {"a damaged identity fails the adoption, which needs a new link",
       [&](MemEngine& e) {
         // This identity fails only at adopt. The failure discards it, so a second adopt finds
         // nothing, and the store stays empty.
         const std::string body =
             seal(e.ok("provisionKeypair")["publicKey"], R"({"identity":"AAAA","linkCode":"9"})");
         e.ok("provisionOpen", {{"body", body}});
         EXPECT_NE(e.error("provisionAdopt", {{"preKeyCount", 1}}), "(ok)");
         EXPECT_EQ(e.error("provisionAdopt", {{"preKeyCount", 1}}), "no identity received");
         EXPECT_TRUE(e.kv.entries().empty());
       }},
      {"wipe forgets the link",
       [&](MemEngine& e) {
         e.ok("provisionOpen", {{"body", seal(e.ok("provisionKeypair")["publicKey"], good)}});
         // wipe also drops the identity held from an open.
         e.ok("wipe");
         EXPECT_EQ(e.error("provisionAdopt", {{"preKeyCount", 1}}), "no identity received");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemEngine engine;
    c.run(engine);
  }
}

}  // namespace
}  // namespace tl::engine
