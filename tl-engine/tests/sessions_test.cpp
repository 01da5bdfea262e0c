// Sessions between two engines: set-up from bundles, messages both ways, identity changes,
// the journal around decrypt, and failures that leave the store as it was.
#include <gtest/gtest.h>

#include <functional>
#include "sessions_fixture.hpp"

#include "tl/engine/bridge.hpp"
#include "tl/engine/identity.hpp"
#include "tl/engine/journal.hpp"
#include "tl/engine/key_upload.hpp"
#include "tl/engine/layout.hpp"
#include "tl/signal/keys.hpp"

namespace tl::engine {
namespace {

using testing::b64;
using testing::Backing;
using testing::changed_keys;
using testing::connect;
using testing::decrypt_args;
using testing::Device;
using testing::Json;
using testing::plain_text;
using testing::receive;
using testing::send;

// The exact text for a message already decrypted, whether or not a journal id came with it.
constexpr const char* kDuplicate = "duplicate_message: already decrypted";

// The text every identity-change refusal for `name` uses.
std::string changed_error(std::string_view name) {
  return "identity_changed: safety number changed for " + std::string(name);
}

// Takes a full dump, so it works the same on the memory store and the vault.
bool has(Device& d, const std::string& key) {
  return d.dump().contains(key);
}

// ---------------------------------------------------------------------------------------------

struct SetUpCase {
  // True uses the next one-time pre-key and Kyber key; false uses only the last-resort Kyber key.
  bool one_time;
  Backing alice;
  Backing bob;
};

// Four runs cover one-time and last-resort bundles and place the vault once on each side. Type 3
// is a pre-key message and type 2 an ordinary one. Store keys follow `session/<name>.<device>`,
// `kyber/<id>` and `prekey/<id>`.
TEST(Sessions, TwoEnginesSetUpAndTalkBothWays) {
  const SetUpCase cases[] = {
      {true, Backing::memory, Backing::memory},
      {false, Backing::memory, Backing::memory},
      {true, Backing::vault, Backing::memory},
      {false, Backing::memory, Backing::vault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.one_time ? "one-time " : "last-resort ") + to_string(c.alice) + "/" +
                 to_string(c.bob));
    Device alice("acct-alice", 1, c.alice);
    Device bob("acct-bob", 2, c.bob);
    alice.set_up();
    bob.set_up();
    const Json bundle = bob.bundle(c.one_time);

    EXPECT_EQ(alice.ok("hasSession", {{"name", "acct-bob"}, {"device", 2}}),
              Json({{"value", false}}));
    alice.ok("processBundle", {{"name", "acct-bob"}, {"bundle", bundle}});
    EXPECT_EQ(alice.ok("hasSession", {{"name", "acct-bob"}, {"device", 2}}),
              Json({{"value", true}}));
    EXPECT_TRUE(has(alice, "session/acct-bob.2"));
    EXPECT_EQ(alice.ok("remoteIdentity", {{"name", "acct-bob"}})["value"], bob.identity_key());

    const Json first = send(alice, bob, "hello");
    const Json second = send(alice, bob, "still there?");
    // Until Alice has heard back, everything she sends stays a pre-key message.
    EXPECT_EQ(first["type"], 3);
    EXPECT_EQ(second["type"], 3);

    // The one-time keys named by the message are used up; the last-resort key stays.
    const std::string kyber_id = std::to_string(bundle["kyberPreKey"]["id"].get<uint32_t>());
    EXPECT_TRUE(has(bob, "kyber/" + kyber_id));
    const Json got = receive(bob, alice, first);
    EXPECT_EQ(plain_text(got), "hello");
    EXPECT_EQ(got, Json({{"plaintext", b64("hello")}, {"identityChanged", false}}));
    // Decrypting deletes a one-time Kyber key; the last-resort key stays, so presence equals
    // `!one_time`.
    EXPECT_EQ(has(bob, "kyber/" + kyber_id), !c.one_time);
    if (c.one_time) {
      EXPECT_FALSE(has(bob, "prekey/" + std::to_string(bundle["preKey"]["id"].get<uint32_t>())));
    }
    EXPECT_EQ(bob.ok("remoteIdentity", {{"name", "acct-alice"}})["value"], alice.identity_key());
    EXPECT_TRUE(has(bob, "session/acct-alice.1"));

    const Json reply = send(bob, alice, "hi");
    // Bob's session began from Alice's message, so his first reply is already type 2.
    EXPECT_EQ(reply["type"], 2);
    EXPECT_EQ(plain_text(receive(alice, bob, reply)), "hi");
    // The second pre-key message still decrypts after the answer, out of order.
    EXPECT_EQ(plain_text(receive(bob, alice, second)), "still there?");
    for (int i = 0; i < 3; ++i) {
      const Json m = send(alice, bob, "n" + std::to_string(i));
      // After Alice decrypts Bob's reply, her messages are type 2.
      EXPECT_EQ(m["type"], 2);
      EXPECT_EQ(plain_text(receive(bob, alice, m)), "n" + std::to_string(i));
    }
  }
}

TEST(Sessions, MessagesOutOfOrderAndRepeated) {
  Device alice("a");
  Device bob("b");
  alice.set_up();
  bob.set_up();
  connect(alice, bob);
  EXPECT_EQ(plain_text(receive(bob, alice, send(alice, bob, "x"))), "x");
  EXPECT_EQ(plain_text(receive(alice, bob, send(bob, alice, "y"))), "y");
  std::vector<Json> burst;
  for (int i = 0; i < 6; ++i) burst.push_back(send(alice, bob, "m" + std::to_string(i)));
  // Six messages arrive shuffled; each decrypts to its own text, so skipped message keys are kept
  // for later.
  for (int i : {5, 1, 3, 0, 4, 2}) {
    EXPECT_EQ(plain_text(receive(bob, alice, burst[i])), "m" + std::to_string(i));
  }
  // Both the first and the last of the burst, now read, are duplicates.
  for (int i : {0, 5}) EXPECT_EQ(bob.error("decrypt", decrypt_args(alice, burst[i])), kDuplicate);
}

// ---------------------------------------------------------------------------------------------
// processBundle: identity rules and the order of its checks.

struct BundleCase {
  const char* what;
  // Applied to a copy of a good bundle so that exactly one thing is wrong.
  std::function<void(Json& bundle)> change;  // makes the call fail
  // Checked with starts_with, so an empty prefix accepts any error text.
  std::string error;                         // a prefix of the expected error text
  // The caller is named "peer", so the bundle appears to come from one of the caller's own devices
  // while carrying a foreign key.
  bool own_account = false;                  // the caller is bound to the bundle's account
};

// Each case must fail, give an error starting with its prefix, never report an identity change,
// and leave the caller's store unchanged.
TEST(ProcessBundle, FailuresTable) {
  Device peer("peer", 3);
  peer.set_up();
  const Json good = peer.bundle(true);
  const std::string other_key =
      crypto::base64_encode(signal::IdentityKeyPair::generate().public_key().serialize());

  const BundleCase cases[] = {
      {"identity key not Base64", [](Json& b) { b["identityKey"] = "BQ="; }, "bad base64"},
      {"one-time key not Base64", [](Json& b) { b["preKey"]["publicKey"] = "!"; }, "bad base64"},
      {"one-time key of another type",
       [](Json& b) { b["preKey"]["publicKey"] = b64(std::string(33, '\x07')); }, "bad key: "},
      {"one-time key too short", [](Json& b) { b["preKey"]["publicKey"] = b64("\x05\x01\x02"); },
       "bad key: "},
      {"device 0", [](Json& b) { b["deviceId"] = 0; }, "bad device id"},
      {"device 128", [](Json& b) { b["deviceId"] = 128; }, "bad device id"},
      {"signed pre-key not Base64", [](Json& b) { b["signedPreKey"]["publicKey"] = "A"; },
       "bad base64"},
      {"signature not Base64", [](Json& b) { b["signedPreKey"]["signature"] = "A"; }, "bad base64"},
      {"Kyber key not Base64", [](Json& b) { b["kyberPreKey"]["publicKey"] = "A"; }, "bad base64"},
      {"Kyber key of Curve type",
       [](Json& b) { b["kyberPreKey"]["publicKey"] = b["signedPreKey"]["publicKey"]; },
       "bad KEM key"},
      {"Kyber signature not Base64", [](Json& b) { b["kyberPreKey"]["signature"] = "A"; },
       "bad base64"},
      {"identity key of another type",
       [](Json& b) { b["identityKey"] = b64(std::string(33, '\x06')); }, "bad key type"},
      // Signatures that do not verify (the library's texts; any error will do).
      {"pre-keys signed by another identity", [&](Json& b) { b["identityKey"] = other_key; }, ""},
      {"Kyber signature of another key",
       [](Json& b) { b["kyberPreKey"]["signature"] = b["signedPreKey"]["signature"]; }, ""},
      {"signed pre-key signature of another key",
       [](Json& b) { b["signedPreKey"]["signature"] = b["kyberPreKey"]["signature"]; }, ""},
      // Own account: any other device must carry the own key.
      {"own account with a foreign key", [](Json&) {},
       "untrusted_identity: a device listed for your own account (3) has a key that isn't yours",
       true},
      {"own account, bad key and bad device: the account rule comes first",
       [](Json& b) {
         // Device 200 and a bad key would each fail on their own; the expected text shows the
         // own-account check comes before both.
         b["deviceId"] = 200;
         b["preKey"]["publicKey"] = "BQ==";
       },
       "untrusted_identity: a device listed for your own account (200) has a key that isn't yours",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh caller per case, so no earlier session or pinned key affects the next case.
    Device self(c.own_account ? "peer" : "self-acct");
    self.set_up();
    Json bundle = good;
    // Every case uses the same one-time key; none succeeds, so reusing it is harmless.
    c.change(bundle);
    const auto before = self.dump();
    const std::string error = self.error("processBundle", {{"name", "peer"}, {"bundle", bundle}});
    EXPECT_NE(error, "(ok)");
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_FALSE(error.starts_with("identity_changed")) << error;
    EXPECT_EQ(changed_keys(before, self.dump()), std::vector<std::string>{}) << error;
  }
}

// Devices of one account must share an identity: a second device sharing the first's identity is
// accepted, one with its own identity is refused.
TEST(ProcessBundle, OwnAccountDevicesWithTheOwnKeyAreAccepted) {
  Device first("me", 1);
  first.set_up();
  // A second device of the same account: the same identity, keys of its own.
  Device second("me", 2);
  // The second device adopts the first's identity record as device 2; its key-upload JSON becomes
  // `upload`, so `bundle` works as after set_up.
  second.upload =
      to_json(adopt_identity(second.kv(), crypto::base64_encode(first.dump().at("id/self")), 2));
  second.ok("setAccountId", {{"accountId", "me"}, {"device", 2}});
  connect(first, second);
  EXPECT_EQ(plain_text(receive(second, first, send(first, second, "sync"))), "sync");
  EXPECT_EQ(plain_text(receive(first, second, send(second, first, "ack"))), "ack");

  Device stranger("me", 3);
  stranger.set_up();
  EXPECT_EQ(first.error("processBundle", {{"name", "me"}, {"bundle", stranger.bundle(true)}}),
            "untrusted_identity: a device listed for your own account (3) has a key that isn't "
            "yours");
}

// A device that calls itself "me" but has its own identity; Bob's decrypt must fail without
// writing and without a session.
TEST(ProcessBundle, MessageFromTheOwnAccountWithAForeignKeyIsRefused) {
  Device me("me", 1);
  me.set_up();
  // A device that claims to belong to the same account but has an identity of its own.
  Device impostor("other", 2);
  impostor.set_up();
  // Renamed after set_up, so only the name sent with messages claims the own account.
  impostor.name = "me";
  connect(impostor, me);
  const Json message = send(impostor, me, "let me in");
  const auto before = me.dump();
  const std::string error = me.error("decrypt", decrypt_args(impostor, message));
  EXPECT_NE(error, "(ok)");
  EXPECT_FALSE(error.starts_with("identity_changed")) << error;
  EXPECT_EQ(me.dump(), before) << error;
  EXPECT_EQ(me.ok("hasSession", {{"name", "me"}, {"device", 2}}), Json({{"value", false}}));
}

// ---------------------------------------------------------------------------------------------
// Identity changes.

// Alice and Bob have talked; Bob then starts over with a new identity under the same account.
struct Changed {
  // Alice and Bob have one message each way, so the session has run both directions; `old_digits`
  // is captured before `new_bob` is set up.
  explicit Changed(Backing backing) : alice("acct-alice", 1, backing), bob("acct-bob") {
    alice.set_up();
    bob.set_up();
    connect(alice, bob);
    EXPECT_EQ(plain_text(receive(bob, alice, send(alice, bob, "hi"))), "hi");
    EXPECT_EQ(plain_text(receive(alice, bob, send(bob, alice, "hey"))), "hey");
    old_digits = alice.ok("safetyNumber", {{"name", "acct-bob"}})["digits"];
    new_bob.set_up();
  }
  // Members initialise in declaration order; `new_bob` receives its identity in the constructor
  // body, after the first exchange.
  Device alice;
  Device bob;
  Device new_bob{"acct-bob"};
  std::string old_digits;
};

// A bundle with a new key for a known account is refused, yet two keys are committed: the changed
// marker and the pending new key. Repeating the call changes nothing more, and the old key and
// session stay until the change is accepted.
TEST(IdentityChange, BundleWithAnotherKeyCommitsTheMarkersAndFails) {
  for (Backing backing : {Backing::memory, Backing::vault}) {
    SCOPED_TRACE(to_string(backing));
    Changed t(backing);
    const auto before = t.alice.dump();
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(t.alice.error("processBundle",
                              {{"name", "acct-bob"}, {"bundle", t.new_bob.bundle(true)}}),
                changed_error("acct-bob"));
    }
    const auto after = t.alice.dump();
    EXPECT_EQ(changed_keys(before, after),
              (std::vector<std::string>{"changed/acct-bob", "pending-identity/acct-bob"}));
    EXPECT_EQ(crypto::base64_encode(after.at("pending-identity/acct-bob")),
              t.new_bob.identity_key());
    // The marker's value is the single byte 1.
    EXPECT_EQ(after.at("changed/acct-bob"), crypto::Bytes{0x01});
    EXPECT_EQ(t.alice.ok("remoteIdentity", {{"name", "acct-bob"}})["value"], t.bob.identity_key());
    // The old session is kept until the change is accepted, but nothing can be sent.
    EXPECT_EQ(after.at("session/acct-bob.1"), before.at("session/acct-bob.1"));
    EXPECT_EQ(t.alice.error("encrypt", {{"name", "acct-bob"}, {"plaintext", b64("x")}}),
              changed_error("acct-bob"));
    // Even a malformed plaintext: the change is reported first.
    EXPECT_EQ(t.alice.error("encrypt", {{"name", "acct-bob"}, {"plaintext", "!"}}),
              changed_error("acct-bob"));
    // The refused encrypts wrote nothing.
    EXPECT_EQ(t.alice.dump(), after);
  }
}

// Acknowledging needs the digits currently shown for the new key. Stale or invented digits are
// refused without writes and sending stays blocked; the right digits install the new key and drop
// the old session.
TEST(IdentityChange, SendingStaysBlockedUntilTheCurrentNumberIsAcknowledged) {
  Changed t(Backing::memory);
  EXPECT_EQ(
      t.alice.error("processBundle", {{"name", "acct-bob"}, {"bundle", t.new_bob.bundle(true)}}),
      changed_error("acct-bob"));
  const Json shown = t.alice.ok("safetyNumber", {{"name", "acct-bob"}});
  EXPECT_EQ(shown["changed"], true);
  EXPECT_NE(shown["digits"], t.old_digits);
  // The number shown is the one for the new key: the new Bob computes the same.
  t.new_bob.ok("pinIdentity", {{"name", "acct-alice"}, {"identity", t.alice.identity_key()}});
  EXPECT_EQ(t.new_bob.ok("safetyNumber", {{"name", "acct-alice"}})["digits"], shown["digits"]);

  struct Step {
    const char* what;
    Json digits;
    std::string error;
  };
  const Step steps[] = {
      {"the number from before the change", t.old_digits,
       "identity_changed: the safety number for acct-bob changed again; check the new one"},
      {"digits that were never shown", std::string(60, '1'),
       "identity_changed: the safety number for acct-bob changed again; check the new one"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const auto before = t.alice.dump();
    EXPECT_EQ(t.alice.error("acknowledgeIdentity", {{"name", "acct-bob"}, {"digits", s.digits}}),
              s.error);
    EXPECT_EQ(t.alice.dump(), before);
    EXPECT_EQ(t.alice.error("encrypt", {{"name", "acct-bob"}, {"plaintext", b64("x")}}),
              changed_error("acct-bob"));
  }

  t.alice.ok("acknowledgeIdentity", {{"name", "acct-bob"}, {"digits", shown["digits"]}});
  // Accepting the change dropped the session with the old identity.
  EXPECT_EQ(t.alice.ok("hasSession", {{"name", "acct-bob"}}), Json({{"value", false}}));
  EXPECT_EQ(t.alice.ok("remoteIdentity", {{"name", "acct-bob"}})["value"],
            t.new_bob.identity_key());
  const std::string no_session =
      t.alice.error("encrypt", {{"name", "acct-bob"}, {"plaintext", b64("x")}});
  EXPECT_NE(no_session, "(ok)");
  // The failure now is the missing session, not the change.
  EXPECT_FALSE(no_session.starts_with("identity_changed")) << no_session;

  connect(t.alice, t.new_bob);
  const Json got = receive(t.new_bob, t.alice, send(t.alice, t.new_bob, "welcome back"));
  EXPECT_EQ(plain_text(got), "welcome back");
  EXPECT_EQ(got["identityChanged"], false);
  EXPECT_FALSE(got.contains("identityReplaced"));
}

// A message from a new identity is read and flagged `identityChanged`; only the first one, which
// replaces the stored key, also carries `identityReplaced`. Sending stays blocked until
// acknowledged. Run with and without a journal.
TEST(IdentityChange, MessageWithANewKeyIsReadAndReported) {
  for (bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "journaled" : "not journaled");
    Device alice("acct-alice");
    Device bob("acct-bob");
    alice.set_up();
    bob.set_up();
    connect(alice, bob);
    EXPECT_EQ(plain_text(receive(bob, alice, send(alice, bob, "hi"))), "hi");
    // Alice starts over with a new identity and writes again.
    Device new_alice("acct-alice");
    new_alice.set_up();
    connect(new_alice, bob);

    struct Expect {
      const char* text;
      bool replaced;
    };
    for (const Expect e : {Expect{"it's me", true}, Expect{"really", false}}) {
      Json args = decrypt_args(new_alice, send(new_alice, bob, e.text));
      // Distinct ids, so the second message is not taken for a duplicate.
      if (journal)
        args["journal"] = {{"id", std::string("j-") + (e.replaced ? "1" : "2")}, {"ts", 7}};
      const Json got = bob.ok("decrypt", args);
      EXPECT_EQ(plain_text(got), e.text);
      EXPECT_EQ(got["identityChanged"], true);
      EXPECT_EQ(got.contains("identityReplaced"), e.replaced);
      if (e.replaced) {
        EXPECT_EQ(got["identityReplaced"], true);
      }
      EXPECT_EQ(bob.ok("remoteIdentity", {{"name", "acct-alice"}})["value"],
                new_alice.identity_key());
      EXPECT_EQ(bob.error("encrypt", {{"name", "acct-alice"}, {"plaintext", b64("x")}}),
                changed_error("acct-alice"));
    }
    if (journal) {
      const Json entries = bob.ok("inboxList")["entries"];
      ASSERT_EQ(entries.size(), 2u);
      // The journal entry copies both flags exactly as the decrypt answer has them.
      EXPECT_EQ(entries[0], Json({{"id", "j-1"},
                                  {"from", "acct-alice"},
                                  {"device", 1},
                                  {"ts", 7},
                                  {"plaintext", b64("it's me")},
                                  {"identityChanged", true},
                                  {"identityReplaced", true}}));
      EXPECT_FALSE(entries[1].contains("identityReplaced"));
    }
    EXPECT_EQ(bob.ok("safetyNumber", {{"name", "acct-alice"}})["changed"], true);
    // A change learned from a message only needs the acknowledgement; the session stays.
    bob.ok("acknowledgeIdentity", {{"name", "acct-alice"}});
    EXPECT_EQ(plain_text(receive(new_alice, bob, send(bob, new_alice, "hello again"))),
              "hello again");
    EXPECT_EQ(receive(bob, new_alice, send(new_alice, bob, "ok"))["identityChanged"], false);
  }
}

// ---------------------------------------------------------------------------------------------
// The journal around decrypt.

struct Talking {
  // Alice is device 4 and Bob device 1; after one message Bob holds a session, so later messages
  // are ordinary ones.
  explicit Talking(Backing backing = Backing::memory) : bob("acct-bob", 1, backing) {
    alice.set_up();
    bob.set_up();
    connect(alice, bob);
    EXPECT_EQ(plain_text(receive(bob, alice, send(alice, bob, "hi"))), "hi");
  }
  // Decrypt arguments plus a journal object with the given id and timestamp.
  Json journaled(const Json& message, std::string id, int64_t ts) {
    Json args = decrypt_args(alice, message);
    args["journal"] = {{"id", std::move(id)}, {"ts", ts}};
    return args;
  }
  Device alice{"acct-alice", 4};
  Device bob;
};

// A message already read is refused under its own id and under a new one, and journaled once. A
// new message under a used id decrypts, but the stored entry keeps its first content.
TEST(DecryptJournal, RepeatedMessageIsRefusedAndJournaledOnce) {
  Talking t;
  const Json m = send(t.alice, t.bob, "once");
  EXPECT_EQ(plain_text(t.bob.ok("decrypt", t.journaled(m, "srv-1", -3))), "once");
  EXPECT_EQ(t.bob.error("decrypt", t.journaled(m, "srv-1", -3)), kDuplicate);
  EXPECT_EQ(t.bob.error("decrypt", t.journaled(m, "srv-2", 1)), kDuplicate);
  EXPECT_EQ(t.bob.ok("inboxList"), Json({{"entries",
                                          {{{"id", "srv-1"},
                                            {"from", "acct-alice"},
                                            {"device", 4},
                                            {"ts", -3},
                                            {"plaintext", b64("once")},
                                            {"identityChanged", false}}}}}));
  // Another message under a journaled id decrypts; the first entry stays.
  EXPECT_EQ(plain_text(t.bob.ok("decrypt", t.journaled(send(t.alice, t.bob, "two"), "srv-1", 9))),
            "two");
  const Json entries = t.bob.ok("inboxList")["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["plaintext"], b64("once"));
}

// Ids with an underscore, empty, with a space, and with non-ASCII bytes are each refused as "bad
// inbox id" with the store unchanged, so the same message still decrypts under a valid id.
TEST(DecryptJournal, BadIdUndoesTheRatchetStep) {
  for (Backing backing : {Backing::memory, Backing::vault}) {
    SCOPED_TRACE(to_string(backing));
    Talking t(backing);
    const Json m = send(t.alice, t.bob, "keep me");
    for (const char* id : {"srv_1", "", "a b", "\xC3\xA9"}) {
      const auto before = t.bob.dump();
      EXPECT_EQ(t.bob.error("decrypt", t.journaled(m, id, 1)), "bad inbox id") << id;
      EXPECT_EQ(t.bob.dump(), before) << id;
    }
    EXPECT_EQ(plain_text(t.bob.ok("decrypt", t.journaled(m, "srv-1", 1))), "keep me");
    EXPECT_EQ(t.bob.ok("inboxList")["entries"].size(), 1u);
  }
}

// A store that refuses to write journal entries, over a copy of another store.
class NoJournalKv final : public store::Kv {
 public:
  // Works on a copy of another store's entries; writes under "inbox/" throw a StoreError, and
  // every other operation passes straight to `inner`.
  explicit NoJournalKv(const MemKv& from) { inner.restore(from.entries()); }
  std::optional<crypto::Bytes> get(std::string_view key) override { return inner.get(key); }
  void put(std::string_view key, crypto::ByteView value) override {
    if (key.starts_with("inbox/")) throw store::StoreError("vault: database or disk is full");
    inner.put(key, value);
  }
  void remove(std::string_view key) override { inner.remove(key); }
  void remove_prefix(std::string_view prefix) override { inner.remove_prefix(prefix); }
  MemKv inner;
};

// Called through `bridge::call`, the store's exception reaches the test with its text unchanged.
// The call ran on a copy, so Bob's own store still holds the message unread.
TEST(DecryptJournal, StoreFailureWhileJournalingFailsTheCall) {
  Talking t;
  const Json m = send(t.alice, t.bob, "keep me");
  NoJournalKv kv(t.bob.kv());
  Linking linking;
  try {
    bridge::call(linking, "decrypt", t.journaled(m, "srv-1", 1), kv);
    ADD_FAILURE() << "the call succeeded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "vault: database or disk is full");
  }
  // Without a journal the same message decrypts (the failed call is rolled back by its caller).
  EXPECT_EQ(plain_text(receive(t.bob, t.alice, m)), "keep me");
}

// Fills the journal to `kJournalCapacity` entries named old-0 upward; a further journaled decrypt
// still succeeds. The count stays at capacity and the last entry is still "old-999", which, with
// that naming, holds only if the capacity is 1000.
TEST(DecryptJournal, FullJournalStillDecrypts) {
  Talking t;
  for (size_t i = 0; i < kJournalCapacity; ++i) {
    journal(t.bob.kv(), InboxEntry{"old-" + std::to_string(i), "x", 1, 0, "", false, false});
  }
  EXPECT_EQ(plain_text(t.bob.ok("decrypt", t.journaled(send(t.alice, t.bob, "more"), "new-1", 1))),
            "more");
  const Json entries = t.bob.ok("inboxList")["entries"];
  EXPECT_EQ(entries.size(), kJournalCapacity);
  EXPECT_EQ(entries.back()["id"], "old-999");
}

// ---------------------------------------------------------------------------------------------
// Every failure leaves the store exactly as it was.

TEST(Sessions, FailedCallsLeaveTheStoreByteIdentical) {
  // Bob has read the pre-key message and "seen" but not "unseen"; `tampered` flips one bit in the
  // middle and `truncated` drops the last byte. Every case must fail without changing a key in
  // Bob's store, and "unseen" must still decrypt afterwards.
  for (Backing backing : {Backing::memory, Backing::vault}) {
    SCOPED_TRACE(to_string(backing));
    Device alice("acct-alice");
    Device bob("acct-bob", 1, backing);
    alice.set_up();
    bob.set_up();
    connect(alice, bob);
    const Json pre_key_message = send(alice, bob, "first");
    EXPECT_EQ(plain_text(receive(bob, alice, pre_key_message)), "first");
    EXPECT_EQ(plain_text(receive(alice, bob, send(bob, alice, "answer"))), "answer");
    const Json seen = send(alice, bob, "seen");
    EXPECT_EQ(plain_text(receive(bob, alice, seen)), "seen");
    const Json unseen = send(alice, bob, "unseen");

    Json tampered = unseen;
    {
      auto body = *crypto::base64_decode(unseen["body"].get<std::string>());
      body[body.size() / 2] ^= 0x40;
      tampered["body"] = crypto::base64_encode(body);
    }
    Json truncated = unseen;
    {
      auto body = *crypto::base64_decode(unseen["body"].get<std::string>());
      body.resize(body.size() - 1);
      truncated["body"] = crypto::base64_encode(body);
    }
    // A copy of `args` with one key replaced.
    auto with = [](Json args, const char* key, Json v) {
      args[key] = std::move(v);
      return args;
    };
    Json alice_bundle = alice.bundle(true);
    // The signed pre-key now carries the Kyber key's signature, so verification fails.
    alice_bundle["signedPreKey"]["signature"] = alice_bundle["kyberPreKey"]["signature"];

    struct Case {
      const char* what;
      const char* method;
      Json args;
      // Empty means any error is accepted, as long as it is an error.
      std::string error;  // exact text, or empty for any library error
    };
    const Case cases[] = {
        {"a repeated message", "decrypt", decrypt_args(alice, seen), kDuplicate},
        {"a repeated pre-key message", "decrypt", decrypt_args(alice, pre_key_message), kDuplicate},
        {"a tampered message", "decrypt", decrypt_args(alice, tampered), ""},
        {"a truncated message", "decrypt", decrypt_args(alice, truncated), ""},
        {"a ratchet message read as a pre-key message", "decrypt",
         with(decrypt_args(alice, unseen), "type", 3), ""},
        {"random bytes", "decrypt", with(decrypt_args(alice, unseen), "body", b64("\x34garbage")),
         ""},
        {"an empty body", "decrypt", with(decrypt_args(alice, unseen), "body", ""), ""},
        {"a body that is not Base64", "decrypt", with(decrypt_args(alice, unseen), "body", "A"),
         "bad base64"},
        {"from another device", "decrypt", with(decrypt_args(alice, unseen), "device", 5), ""},
        {"from an unknown account", "decrypt", with(decrypt_args(alice, unseen), "name", "carol"),
         ""},
        {"a journal id with an underscore", "decrypt",
         with(decrypt_args(alice, unseen), "journal", Json{{"id", "a_b"}, {"ts", 1}}),
         "bad inbox id"},
        {"encrypt without a session", "encrypt", {{"name", "carol"}, {"plaintext", b64("x")}}, ""},
        {"encrypt to a device without a session",
         "encrypt",
         {{"name", "acct-alice"}, {"device", 9}, {"plaintext", b64("x")}},
         ""},
        {"encrypt a plaintext that is not Base64",
         "encrypt",
         {{"name", "acct-alice"}, {"plaintext", "A==="}},
         "bad base64"},
        {"a bundle with a bad signature",
         "processBundle",
         {{"name", "acct-alice"}, {"bundle", alice_bundle}},
         ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const auto before = bob.dump();
      const std::string error = bob.error(c.method, c.args);
      EXPECT_NE(error, "(ok)");
      if (!c.error.empty()) {
        EXPECT_EQ(error, c.error);
      }
      EXPECT_FALSE(error.starts_with("identity_changed")) << error;
      // Comparing key by key reports which entry a failure wrote.
      EXPECT_EQ(changed_keys(before, bob.dump()), std::vector<std::string>{}) << error;
    }
    // After all that the session works.
    EXPECT_EQ(plain_text(receive(bob, alice, unseen)), "unseen");
    EXPECT_EQ(plain_text(receive(alice, bob, send(bob, alice, "fine"))), "fine");
  }
}

}  // namespace
}  // namespace tl::engine
