// Sealed sender through the call surface: judging certificates, refusing what cannot be
// trusted, and whole conversations between two engines.
#include <gtest/gtest.h>

#include <chrono>

#include "engine_fixture.hpp"
#include "test_kv.hpp"
#include "tl/crypto/base64.hpp"
#include "tl/engine/bridge.hpp"
#include "tl/engine/sealed.hpp"
#include "tl/signal/sealed_sender.hpp"

namespace tl::engine {
namespace {

using crypto::base64_encode;
using crypto::Bytes;
using testing::Json;
using testing::MemEngine;

// Milliseconds in one day (24 × 60 × 60 × 1000), the unit `now()` and certificate expiries use;
// expiries of `now() + kDay` are valid for a day and `now() - kDay` ran out a day ago.
constexpr uint64_t kDay = 86400000;
// Both sealedSender and sealedDecrypt give exactly this text for a certificate from another server
// and for one past its expiry. Tests compare it for equality, so the engine's wording and this
// constant must match.
constexpr const char* kRanOut =
    "sealed_untrusted: the sender's certificate isn't this server's, or ran out";

// Wall-clock milliseconds since the epoch, the same scale as `SenderCertificate::expires`, so
// `now() ± kDay` builds expiries directly.
uint64_t now() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// The server's side: the trust root and the key that signs sender certificates.
struct Server {
  // The trust root whose public key devices receive through setTrustRoot; certificates that do not
  // chain to it are refused.
  signal::KeyPair root = signal::KeyPair::generate();
  signal::KeyPair key = signal::KeyPair::generate();
  // Server certificate id 5 for `key`, signed by `root`; every sender certificate this Server
  // issues embeds it, so another Server's certificates chain to another root.
  signal::ServerCertificate certificate =
      signal::ServerCertificate::issue(5, key.public_key, root.private_key);

  // The Base64 of the serialized root public key, the form setTrustRoot takes.
  std::string root_text() const { return base64_encode(root.public_key.serialize()); }
  // `expires` is an absolute time in milliseconds, so passing a past value yields a certificate
  // that is already expired; no phone number is set.
  signal::SenderCertificate issue(const std::string& name, uint32_t device,
                                  const signal::PublicKey& identity, uint64_t expires) const {
    return signal::SenderCertificate::issue({.sender_uuid = name,
                                             .sender_e164 = std::nullopt,
                                             .sender_device = device,
                                             .identity_key = identity,
                                             .expires = expires},
                                            certificate, key.private_key);
  }
};

// The engine's own identity record as stored under `layout::kSelf`; `value()` throws if
// createIdentity has not run.
signal::IdentityKeyPair own_identity(MemEngine& engine) {
  return signal::IdentityKeyPair::deserialize(engine.kv.get(layout::kSelf).value());
}

// An engine set up as a device of `name` that trusts `server`.
struct Device {
  // createIdentity must run first, because the certificate has to carry the identity key it
  // creates; the certificate is bound to this name and device and is valid for one day.
  Device(const Server& server, std::string account, uint32_t device_id)
      : name(std::move(account)), device(device_id) {
    upload = engine.ok("createIdentity", {{"preKeyCount", 2}});
    engine.ok("setAccountId", {{"accountId", name}, {"device", device}});
    engine.ok("setTrustRoot", {{"root", server.root_text()}});
    identity = own_identity(engine);
    certificate = base64_encode(
        server.issue(name, device, identity->public_key(), now() + kDay).serialized());
  }
  // The bundle a server would hand out from the createIdentity upload; `which` picks the one-time
  // and Kyber keys at the same index, so with preKeyCount 2 only 0 and 1 exist.
  Json bundle(size_t which = 0) const {
    return {{"deviceId", device},
            {"registrationId", upload["registrationId"]},
            {"identityKey", upload["identityKey"]},
            {"signedPreKey", upload["signedPreKey"]},
            {"preKey", upload["preKeys"][which]},
            {"kyberPreKey", upload["kyberPreKeys"][which]}};
  }

  MemEngine engine;
  std::string name;
  uint32_t device;
  // The createIdentity answer, kept for building bundles.
  Json upload;
  // Empty until the constructor body reads it back from the store.
  std::optional<signal::IdentityKeyPair> identity;
  // Base64 sender certificate, passed as-is to sealedEncrypt.
  std::string certificate;
};

// An envelope for `to` whose inner message is whatever the test chooses.
std::string seal_raw(const Device& to, const signal::SenderCertificate& certificate,
                     const signal::IdentityKeyPair& sealer,
                     signal::SealedContentType type = signal::SealedContentType::whisper,
                     Bytes inner = {0x44, 1, 2, 3}) {
  // Seals with the protocol library directly rather than through an engine, so a test can choose
  // any certificate, content type and inner bytes. The default inner bytes are no real session
  // message, so only the outer layer's verdict means anything.
  const signal::UnidentifiedSenderMessageContent content(type, certificate, std::move(inner));
  return base64_encode(signal::sealed_sender_encrypt(content, to.identity->public_key(), sealer));
}

// `alice` is a bare key pair with a certificate and no engine: she can seal through `seal_raw` but
// holds no sessions. `server` is declared first because `bob` and `alice_cert` are built from it.
struct SealedEngine : ::testing::Test {
  Server server;
  Device bob{server, "bob-uuid", 1};
  signal::IdentityKeyPair alice = signal::IdentityKeyPair::generate();
  signal::SenderCertificate alice_cert =
      server.issue("alice-uuid", 3, alice.public_key(), now() + kDay);
};

// The outer layer alone names the sender: uuid and device come from the certificate.
TEST_F(SealedEngine, SealedSenderNamesTheCertificatesSender) {
  const std::string body = seal_raw(bob, alice_cert, alice);
  EXPECT_EQ(bob.engine.ok("sealedSender", {{"body", body}}),
            Json({{"from", "alice-uuid"}, {"device", 3}}));
}

// The certificate ran out yesterday; `ts`, when it is a non-negative integer, is the instant it is
// judged at. Equal to the expiry is still accepted, one millisecond later is not, so the bound is
// inclusive. Zero counts as a time; a missing, null, negative, text or fractional `ts` falls back
// to now, which is past the expiry.
TEST_F(SealedEngine, ExpiryIsJudgedAtTsOrNow) {
  const uint64_t yesterday = now() - kDay;
  const std::string body =
      seal_raw(bob, server.issue("alice-uuid", 3, alice.public_key(), yesterday), alice);
  struct Case {
    const char* what;
    std::optional<Json> ts;
    bool accepted;
  };
  const Case cases[] = {
      {"an hour before expiry", Json(yesterday - 3600000), true},
      {"at the expiry instant", Json(yesterday), true},
      {"a millisecond after", Json(yesterday + 1), false},
      {"zero is a time", Json(0), true},
      {"no ts: now", std::nullopt, false},
      {"null: now", Json(nullptr), false},
      {"negative: now", Json(-5), false},
      {"text: now", Json("abc"), false},
      {"fraction: now", Json(1.5), false},
  };
  // Both calls must reach the same verdict on the certificate; when it is accepted, sealedDecrypt
  // fails later on the made-up inner message, so only its distance from kRanOut is checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json args = {{"body", body}};
    // A missing `ts` key is kept distinct from an explicit JSON null.
    if (c.ts) args["ts"] = *c.ts;
    EXPECT_EQ(bob.engine.error("sealedSender", args), c.accepted ? "(ok)" : kRanOut);
    // Accepted, the made-up inner message is then the session layer's to refuse.
    const std::string error = bob.engine.error("sealedDecrypt", args);
    if (c.accepted) {
      EXPECT_NE(error, kRanOut);
    } else {
      EXPECT_EQ(error, kRanOut);
    }
  }
}

// Each case lists what sealedSender (outer layer only) and sealedDecrypt (outer and inner layers)
// must answer; "(inner)" marks an outer layer that opens but an inner message that cannot.
TEST_F(SealedEngine, RefusalTable) {
  const Server other_server;
  // Carol trusts the same server, so an envelope sealed for her has a valid certificate that Bob
  // still cannot open.
  Device carol(server, "carol-uuid", 1);
  // The device's own certificate: same name and device as the engine's.
  const auto own_cert = server.issue("bob-uuid", 1, bob.identity->public_key(), now() + kDay);
  // Same account and identity key as Bob but device 2: a sibling device, which must be accepted.
  const auto sibling_cert = server.issue("bob-uuid", 2, bob.identity->public_key(), now() + kDay);
  // Flipping the low bit of the last byte leaves the sender-key part intact, so the failure is the
  // message MAC.
  Bytes damaged = crypto::base64_decode(seal_raw(bob, alice_cert, alice)).value();
  damaged.back() ^= 1;
  struct Case {
    const char* what;
    std::string body;
    std::string sender_error;  // of sealedSender; "(ok)" when the outer layer opens
    std::string decrypt_error;
  };
  // A certificate from another server gets the same text as an expired one; a sender-key or
  // plaintext content passes sealedSender, which does not look at the type, and is refused only by
  // sealedDecrypt.
  const Case cases[] = {
      {"sealed by this very device", seal_raw(bob, own_cert, *bob.identity),
       "sealed_untrusted: sealed by this very device",
       "sealed_untrusted: sealed by this very device"},
      {"another device of the own account is fine", seal_raw(bob, sibling_cert, *bob.identity),
       "(ok)", "(inner)"},
      {"another server's certificate",
       seal_raw(bob, other_server.issue("alice-uuid", 3, alice.public_key(), now() + kDay), alice),
       kRanOut, kRanOut},
      {"sealed for someone else", seal_raw(carol, alice_cert, alice),
       "invalid sealed sender message: bad MAC of the sender key",
       "invalid sealed sender message: bad MAC of the sender key"},
      {"damaged", base64_encode(damaged), "invalid sealed sender message: bad MAC of the message",
       "invalid sealed sender message: bad MAC of the message"},
      {"not Base64", "AAA", "bad base64", "bad base64"},
      {"a sender-key message inside",
       seal_raw(bob, alice_cert, alice, signal::SealedContentType::sender_key), "(ok)",
       "unexpected sealed message type SenderKey"},
      {"a plaintext content inside",
       seal_raw(bob, alice_cert, alice, signal::SealedContentType::plaintext), "(ok)",
       "unexpected sealed message type Plaintext"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bob.engine.error("sealedSender", {{"body", c.body}}), c.sender_error);
    const std::string decrypt_error = bob.engine.error("sealedDecrypt", {{"body", c.body}});
    // Any inner failure passes here, as long as it is not a trust refusal and not success.
    if (c.decrypt_error == "(inner)") {
      // The outer layer opened; the made-up inner message is the session layer's to refuse.
      EXPECT_EQ(decrypt_error.find("sealed_untrusted"), std::string::npos) << decrypt_error;
      EXPECT_NE(decrypt_error, "(ok)");
    } else {
      EXPECT_EQ(decrypt_error, c.decrypt_error);
    }
  }
}

// A missing trust root and a damaged one are reported apart, and an engine with a root but no
// identity fails on the identity.
TEST_F(SealedEngine, TrustRootMustBeThereAndWhole) {
  const std::string body = seal_raw(bob, alice_cert, alice);
  MemEngine bare;
  bare.seed_identity();
  EXPECT_EQ(bare.error("sealedSender", {{"body", body}}), "sealed_untrusted: no trust root yet");
  EXPECT_EQ(bare.error("sealedDecrypt", {{"body", body}}), "sealed_untrusted: no trust root yet");
  // Written straight into the store, bypassing setTrustRoot's checks, to get a root too short to
  // be a key.
  bare.kv.put(layout::kTrustRoot, Bytes{0x05, 1, 2});
  EXPECT_EQ(bare.error("sealedSender", {{"body", body}}),
            "sealed_untrusted: the stored trust root is damaged");
  // Without an identity nothing can be opened.
  MemEngine empty;
  // setTrustRoot succeeds before any identity exists.
  empty.ok("setTrustRoot", {{"root", server.root_text()}});
  EXPECT_EQ(empty.error("sealedSender", {{"body", body}}),
            "invalid state for call to store to succeed: no identity yet");
}

// The operations themselves write nothing when they refuse (the call's rollback is not what
// keeps the store as it was).
TEST_F(SealedEngine, RefusedEnvelopesWriteNothing) {
  // A recording store seeded from Bob's entries; calling `bridge::call` on it directly means no
  // outer rollback hides a write, and every call carries a journal so that a journal write would
  // show too.
  testing::ProbeKv kv;
  kv.inner.restore(bob.engine.kv.entries());
  Linking linking;
  const std::string expired =
      seal_raw(bob, server.issue("alice-uuid", 3, alice.public_key(), now() - kDay), alice);
  // Bob's own device certificate sealed with his own identity, refused as sealed by this very
  // device.
  const std::string own = seal_raw(
      bob, server.issue("bob-uuid", 1, bob.identity->public_key(), now() + kDay), *bob.identity);
  const std::pair<const char*, std::string> calls[] = {
      {"sealedSender", expired},
      {"sealedDecrypt", expired},
      {"sealedSender", own},
      {"sealedDecrypt", own},
      {"sealedDecrypt", seal_raw(bob, alice_cert, alice, signal::SealedContentType::sender_key)},
      {"sealedDecrypt", seal_raw(bob, alice_cert, alice)},  // a made-up inner message
      {"sealedDecrypt", "AAA"},
  };
  for (const auto& [method, body] : calls) {
    EXPECT_THROW(
        bridge::call(linking, method, {{"body", body}, {"journal", {{"id", "m1"}, {"ts", 1}}}}, kv),
        std::exception)
        << method;
  }
  // Sealing with another device's certificate, and sealing without a session.
  const std::string sibling = base64_encode(
      server.issue("bob-uuid", 2, bob.identity->public_key(), now() + kDay).serialized());
  // The sibling certificate fails as not this device's; Bob's own certificate passes that check
  // but there is no session with carol. Both must throw.
  for (const std::string& certificate : {sibling, bob.certificate}) {
    EXPECT_THROW(bridge::call(linking, "sealedEncrypt",
                              {{"name", "carol-uuid"},
                               {"plaintext", base64_encode(crypto::as_bytes("hi"))},
                               {"certificate", certificate}},
                              kv),
                 std::exception);
  }
  // Across every refused call above, the probe recorded no write.
  EXPECT_EQ(kv.writes, std::vector<std::string>{});
}

// sealedEncrypt compares the certificate's account, device and key with the engine's own before
// any session lookup; malformed Base64 and bytes that are no certificate are told apart.
TEST_F(SealedEngine, SealedEncryptChecksTheCertificateFirst) {
  Device alice_dev(server, "alice-uuid", 3);
  const auto& key = alice_dev.identity->public_key();
  const std::string plaintext = base64_encode(crypto::as_bytes("hi"));
  auto cert = [&](const std::string& name, uint32_t device, const signal::PublicKey& k) {
    return base64_encode(server.issue(name, device, k, now() + kDay).serialized());
  };
  const std::string not_ours = "the sender certificate is not this device's";
  struct Case {
    const char* what;
    std::string certificate;
    std::string error;
  };
  const Case cases[] = {
      {"another device of the same account", cert("alice-uuid", 4, key), not_ours},
      {"another account", cert("mallory-uuid", 3, key), not_ours},
      {"another key", cert("alice-uuid", 3, alice.public_key()), not_ours},
      {"not Base64", "A", "bad base64"},
      {"not a certificate", "AAAA", "invalid sender certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(alice_dev.engine.error(
                  "sealedEncrypt",
                  {{"name", "bob-uuid"}, {"plaintext", plaintext}, {"certificate", c.certificate}}),
              c.error);
  }
  // With its own certificate the device gets past these checks to the missing session.
  const std::string error = alice_dev.engine.error(
      "sealedEncrypt",
      {{"name", "bob-uuid"}, {"plaintext", plaintext}, {"certificate", alice_dev.certificate}});
  // Not a certificate error and not success: the failure lies beyond the checks above, at the
  // missing session.
  EXPECT_NE(error, not_ours);
  EXPECT_NE(error, "(ok)");

  // A changed safety number blocks sealing before anything else is looked at.
  alice_dev.engine.kv.put(layout::changed("bob-uuid"), Bytes{1});
  // With the changed marker stored, even Base64 that fits no plaintext and no certificate gets the
  // identity-change text, so that check runs before parsing the arguments.
  EXPECT_EQ(alice_dev.engine.error(
                "sealedEncrypt", {{"name", "bob-uuid"}, {"plaintext", "A"}, {"certificate", "A"}}),
            "identity_changed: safety number changed for bob-uuid");
  // No identity at all.
  MemEngine empty;
  // No identity means failure before anything else, with a certificate that is otherwise valid.
  EXPECT_EQ(empty.error("sealedEncrypt", {{"name", "bob-uuid"},
                                          {"plaintext", plaintext},
                                          {"certificate", alice_dev.certificate}}),
            "invalid state for call to store to succeed: no identity yet");
}

// Whole conversations: needs working sessions.
struct SealedConversation : SealedEngine {
  // An engine-backed Alice, unlike the fixture's bare `alice` key pair, so she can hold sessions.
  Device alice_dev{server, "alice-uuid", 3};
  const std::string hello = base64_encode(crypto::as_bytes("hello bob"));

  // Seals to one exact device of `to`, using the sender's own certificate.
  Json seal(Device& from, Device& to, const std::string& plaintext) {
    return from.engine.ok("sealedEncrypt", {{"name", to.name},
                                            {"device", to.device},
                                            {"plaintext", plaintext},
                                            {"certificate", from.certificate}});
  }
};

// processBundle sets up a session that only Alice holds, so her first message is a pre-key
// message; reading it deletes Bob's one-time pre-key 0. Later messages in both directions use the
// session.
TEST_F(SealedConversation, PreKeyThenNormalMessagesBothWays) {
  alice_dev.engine.ok("processBundle", {{"name", "bob-uuid"}, {"bundle", bob.bundle()}});
  const Json first = seal(alice_dev, bob, hello);
  ASSERT_EQ(first["type"], kSealedCiphertextType);
  const Json opened = bob.engine.ok("sealedDecrypt", {{"body", first["body"]}});
  EXPECT_EQ(opened, Json({{"plaintext", hello},
                          {"identityChanged", false},
                          {"from", "alice-uuid"},
                          {"device", 3}}));
  // The first message was a pre-key message: it used one of Bob's one-time keys.
  EXPECT_FALSE(bob.engine.kv.get(layout::prekey(bob.upload["preKeys"][0]["id"])).has_value());

  const std::string reply = base64_encode(crypto::as_bytes("hello alice"));
  const Json answer = seal(bob, alice_dev, reply);
  EXPECT_EQ(alice_dev.engine.ok("sealedDecrypt", {{"body", answer["body"]}})["plaintext"], reply);
  const std::string again = base64_encode(crypto::as_bytes("second"));
  const Json second = seal(alice_dev, bob, again);
  EXPECT_EQ(bob.engine.ok("sealedDecrypt", {{"body", second["body"]}})["plaintext"], again);
}

// Before any journaled decrypt Bob has no session; the pre-key message would create one.
TEST_F(SealedConversation, JournalRefusalAndDuplicates) {
  alice_dev.engine.ok("processBundle", {{"name", "bob-uuid"}, {"bundle", bob.bundle()}});
  const std::string body = seal(alice_dev, bob, hello)["body"];

  // A bad journal id fails the call after decryption; the ratchet step is undone with it.
  EXPECT_EQ(bob.engine.error("sealedDecrypt",
                             {{"body", body}, {"journal", {{"id", "bad_id"}, {"ts", 5}}}}),
            "bad inbox id");
  // The session a pre-key message creates must vanish when the journal id is refused, so the whole
  // decrypt is undone.
  EXPECT_FALSE(bob.engine.ok("hasSession", {{"name", "alice-uuid"}, {"device", 3}})["value"]);

  const Json opened =
      bob.engine.ok("sealedDecrypt", {{"body", body}, {"journal", {{"id", "srv-1"}, {"ts", -7}}}});
  EXPECT_EQ(opened["plaintext"], hello);
  const Json entries = bob.engine.ok("inboxList")["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], Json({{"id", "srv-1"},
                              {"from", "alice-uuid"},
                              {"device", 3},
                              {"ts", -7},
                              {"plaintext", hello},
                              {"identityChanged", false}}));
  // The same body again is a duplicate, and the inbox keeps its one entry.
  EXPECT_EQ(bob.engine.error("sealedDecrypt",
                             {{"body", body}, {"journal", {{"id", "srv-1"}, {"ts", -7}}}}),
            "duplicate_message: already decrypted");
  EXPECT_EQ(bob.engine.ok("inboxList")["entries"].size(), 1u);
}

// Bob refuses the expired certificate without touching his store, so the pre-key message stays
// unread and later opens when `ts` falls two days back, before the expiry.
TEST_F(SealedConversation, ARefusedEnvelopeAdvancesNoRatchet) {
  // Alice's certificate ran out yesterday; Bob refuses her message now, but accepts it when
  // told the server received it before then.
  alice_dev.certificate = base64_encode(
      server.issue("alice-uuid", 3, alice_dev.identity->public_key(), now() - kDay).serialized());
  alice_dev.engine.ok("processBundle", {{"name", "bob-uuid"}, {"bundle", bob.bundle()}});
  const std::string body = seal(alice_dev, bob, hello)["body"];
  const auto before = bob.engine.kv.entries();
  EXPECT_EQ(bob.engine.error("sealedDecrypt", {{"body", body}}), kRanOut);
  // Byte-for-byte equality: no pre-key consumed, no session written, no ratchet step.
  EXPECT_EQ(bob.engine.kv.entries(), before);
  EXPECT_EQ(bob.engine.ok("sealedDecrypt", {{"body", body}, {"ts", now() - 2 * kDay}})["plaintext"],
            hello);
}

TEST_F(SealedConversation, SealingToAChangedPeerIsBlocked) {
  alice_dev.engine.ok("processBundle", {{"name", "bob-uuid"}, {"bundle", bob.bundle()}});
  // Bob reinstalls: a new identity under the same account.
  Device new_bob(server, "bob-uuid", 1);
  // Alice's pinned key for bob-uuid differs from the reinstalled device's key, so processBundle
  // refuses it.
  EXPECT_EQ(
      alice_dev.engine.error("processBundle", {{"name", "bob-uuid"}, {"bundle", new_bob.bundle()}}),
      "identity_changed: safety number changed for bob-uuid");
  // Once the change is known, sealing is refused with the same text even though the old session
  // still exists.
  EXPECT_EQ(alice_dev.engine.error("sealedEncrypt", {{"name", "bob-uuid"},
                                                     {"plaintext", hello},
                                                     {"certificate", alice_dev.certificate}}),
            "identity_changed: safety number changed for bob-uuid");
}

}  // namespace
}  // namespace tl::engine
