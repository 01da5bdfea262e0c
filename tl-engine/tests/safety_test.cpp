// Safety numbers, scanned codes and accepting a changed identity.
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "test_kv.hpp"
#include "tl/crypto/base64.hpp"
#include "tl/engine/stores.hpp"

namespace tl::engine {
namespace {

using testing::bytes;
using testing::Json;
using testing::MemEngine;

// An engine with a seeded identity bound to an account name. key is that identity's public key in
// Base64, and knows() pins another peer's key under its name.
struct Peer {
  MemEngine engine;
  std::string name;
  std::string key;  // Base64 of the identity public key
  explicit Peer(std::string account) : name(std::move(account)) {
    key = crypto::base64_encode(engine.seed_identity().public_key().serialize());
    engine.ok("setAccountId", {{"accountId", name}});
  }
  void knows(const Peer& other) {
    engine.ok("pinIdentity", {{"name", other.name}, {"identity", other.key}});
  }
};

TEST(SafetyNumber, BothSidesAgreeAndScannedCodesAreChecked) {
  Peer alice("acct-alice");
  Peer bob("acct-bob");
  // A safety number needs a pinned identity for the peer.
  EXPECT_EQ(alice.engine.error("safetyNumber", {{"name", "acct-bob"}}),
            "no identity for acct-bob yet");
  alice.knows(bob);
  bob.knows(alice);
  const Json a = alice.engine.ok("safetyNumber", {{"name", "acct-bob"}});
  const Json b = bob.engine.ok("safetyNumber", {{"name", "acct-alice"}});
  // Both sides compute the same 60 digits from the two keys and account names.
  EXPECT_EQ(a["digits"], b["digits"]);
  EXPECT_EQ(a["digits"].get<std::string>().size(), 60u);
  EXPECT_EQ(a["changed"], false);

  struct Case {
    std::string scanned;
    const char* result;
  };
  // Surrounding spaces, CR and LF are ignored. The peer's code matches, while our own code is a
  // mismatch. Invalid Base64, an empty string, and Base64 that does not decode to a fingerprint
  // are all wrong_code.
  const Case cases[] = {
      {b["scannable"], "match"},    {" \n" + b["scannable"].get<std::string>() + "\r\n ", "match"},
      {a["scannable"], "mismatch"}, {"not base64!", "wrong_code"},
      {"", "wrong_code"},           {crypto::base64_encode(bytes("plain text")), "wrong_code"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alice.engine.ok("verifyScanned", {{"name", "acct-bob"}, {"scanned", c.scanned}}),
              Json({{"result", c.result}}))
        << c.scanned;
  }
}

// Setting the account id to "self" leaves the number unchanged, so a device with no account id
// computes with "self" as its name.
TEST(SafetyNumber, UnboundDeviceUsesSelfAsItsName) {
  MemEngine engine;
  engine.seed_identity();
  Peer bob("acct-bob");
  engine.ok("pinIdentity", {{"name", "acct-bob"}, {"identity", bob.key}});
  const Json before = engine.ok("safetyNumber", {{"name", "acct-bob"}});
  engine.ok("setAccountId", {{"accountId", "self"}});
  EXPECT_EQ(engine.ok("safetyNumber", {{"name", "acct-bob"}}), before);
  engine.ok("wipe");
}

// A peer whose key changed while sending: a pending key and the marker, sessions on two devices.
struct Changed {
  MemEngine engine;
  Peer bob{"bob"};
  Peer bob_new{"bob"};
  // bob and bob_new share the name "bob" but have different keys. The old key is pinned, the new
  // key's raw bytes wait as pending, and the changed marker is set. The session "bobby.1" checks
  // that clearing bob's sessions matches the exact name and not a prefix.
  Changed() {
    engine.seed_identity();
    engine.ok("setAccountId", {{"accountId", "me"}});
    engine.ok("pinIdentity", {{"name", "bob"}, {"identity", bob.key}});
    engine.kv.put(layout::pending_identity("bob"), crypto::base64_decode(bob_new.key).value());
    engine.kv.put(layout::changed("bob"), crypto::Bytes{1});
    for (const char* key : {"session/bob.1", "session/bob.2", "session/bobby.1"})
      engine.kv.put(key, bytes("s"));
  }
};

// While a change waits, safetyNumber uses the pending key, as bob_new's matching digits show, but
// remoteIdentity still returns the pinned old key.
TEST(SafetyNumber, PendingKeyIsShownWhileAChangeWaits) {
  Changed c;
  const Json shown = c.engine.ok("safetyNumber", {{"name", "bob"}});
  EXPECT_EQ(shown["changed"], true);
  const std::string own =
      crypto::base64_encode(Identities(c.engine.kv).identity_key_pair().public_key().serialize());
  c.bob_new.engine.ok("pinIdentity", {{"name", "me"}, {"identity", own}});
  EXPECT_EQ(c.bob_new.engine.ok("safetyNumber", {{"name", "me"}})["digits"], shown["digits"]);
  EXPECT_EQ(c.engine.ok("remoteIdentity", {{"name", "bob"}})["value"], c.bob.key);
}

// digits is optional: null or empty skips the check, and the digits currently shown are accepted.
// On success the pending key becomes pinned, and the pending key, the marker and bob's sessions
// are removed. Digits computed from the old key fail with identity_changed and leave the store
// exactly as before.
TEST(AcknowledgeIdentity, Table) {
  struct Case {
    const char* what;
    std::function<Json(Changed&)> digits;
    std::string error;
  };
  const Case cases[] = {
      {"without digits", [](Changed&) { return Json(nullptr); }, "(ok)"},
      {"with empty digits", [](Changed&) { return Json(""); }, "(ok)"},
      {"with the digits shown",
       [](Changed& c) {
         return c.engine.ok("safetyNumber", {{"name", "bob"}})["digits"];
       },
       "(ok)"},
      {"with the digits of the old key",
       [](Changed& c) {
         // A second engine with the same own identity record, pinned to bob's old key, to produce
         // the digits the user would have seen before the change.
         MemEngine old;
         old.kv.put(layout::kSelf, c.engine.kv.get(layout::kSelf).value());
         old.ok("setAccountId", {{"accountId", "me"}});
         old.ok("pinIdentity", {{"name", "bob"}, {"identity", c.bob.key}});
         return old.ok("safetyNumber", {{"name", "bob"}})["digits"];
       },
       "identity_changed: the safety number for bob changed again; check the new one"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Changed c;
    const Json digits = k.digits(c);
    const MemKv::Map before = c.engine.kv.entries();
    EXPECT_EQ(c.engine.error("acknowledgeIdentity", {{"name", "bob"}, {"digits", digits}}),
              k.error);
    if (k.error != "(ok)") {
      EXPECT_EQ(c.engine.kv.entries(), before);
      continue;
    }
    EXPECT_EQ(c.engine.ok("remoteIdentity", {{"name", "bob"}})["value"], c.bob_new.key);
    for (const char* gone :
         {"pending-identity/bob", "changed/bob", "session/bob.1", "session/bob.2"}) {
      EXPECT_FALSE(c.engine.kv.get(gone)) << gone;
    }
    EXPECT_TRUE(c.engine.kv.get("session/bobby.1"));
    EXPECT_EQ(c.engine.ok("safetyNumber", {{"name", "bob"}})["changed"], false);
  }
}

// With no pending key, acknowledging only clears the marker; the pinned key and the sessions stay.
TEST(AcknowledgeIdentity, ChangeLearnedFromAMessageOnlyNeedsTheMarkerRemoved) {
  Changed c;
  c.engine.kv.remove(layout::pending_identity("bob"));
  c.engine.ok("acknowledgeIdentity", {{"name", "bob"}});
  EXPECT_FALSE(c.engine.kv.get(layout::changed("bob")));
  EXPECT_TRUE(c.engine.kv.get("session/bob.1"));
  EXPECT_EQ(c.engine.ok("remoteIdentity", {{"name", "bob"}})["value"], c.bob.key);
}

}  // namespace
}  // namespace tl::engine
