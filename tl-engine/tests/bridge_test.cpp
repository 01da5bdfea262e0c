// The call surface: method table, argument readers, errors and the transaction rule.
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.hpp"
#include "tl/crypto/base64.hpp"
#include "tl/engine/args.hpp"

namespace tl::engine {
namespace {

using testing::Json;
using testing::MemEngine;

// Whole-string comparison against this text means any change to the wording fails every refused
// case in the tables.
constexpr const char* kBad = "bad argument";

// All bytes are ASCII, so n is both the byte and the character count; 64 and 65 sit on either side
// of the name limit.
std::string name_of(size_t n) {
  return std::string(n, 'n');
}

// Gives n distinct ids "id-0" to "id-(n-1)". A non-null extra is appended as one more element,
// which is how ids(3, 7) puts a number into an otherwise valid list.
Json ids(size_t n, Json extra = nullptr) {
  Json a = Json::array();
  for (size_t i = 0; i < n; ++i) a.push_back("id-" + std::to_string(i));
  if (!extra.is_null()) a.push_back(extra);
  return a;
}

// Has every field the bundle reader needs, but its keys are too short. processBundle therefore
// gets past argument reading and fails on key length, not with kBad.
const Json kBundle = {{"deviceId", 2},
                      {"registrationId", 7},
                      {"identityKey", "BQ=="},
                      {"signedPreKey", {{"id", 1}, {"publicKey", "BQ=="}, {"signature", "AA=="}}},
                      {"kyberPreKey", {{"id", 1}, {"publicKey", "CA=="}, {"signature", "AA=="}}}};

// Takes base by value, so kBundle itself is never changed; an existing key is replaced and a new
// one is added.
Json with(Json base, const std::string& key, Json value) {
  base[key] = std::move(value);
  return base;
}
Json without(Json base, const std::string& key) {
  base.erase(key);
  return base;
}

// error holds the full expected text, compared exactly.
struct ArgCase {
  const char* method;
  Json args;
  std::string error;  // "(ok)" for success
};

// Argument readers, checked on methods whose operations need no keys: a good argument set gets
// past the readers and fails in the operation itself (no session, no trust root, bytes that are
// not a message), never with "bad argument".
TEST(CallSurface, ArgumentTable) {
  // An empty body fails with this length-0 error, so a journal case that reaches it shows that the
  // journal was accepted.
  const std::string kShort0 = "ciphertext serialized bytes were too short <0>";
  // A fresh engine has no trust root, so any sealed call that reaches this error shows that its ts
  // value passed the readers.
  const std::string kNoRoot = "sealed_untrusted: no trust root yet";
  const std::string kBadKey = "bad key length <1>";
  // Limits shown by the cases. Names count bytes, not characters: the two-byte "\xC3\xA9" plus 62
  // 'n' is 64 bytes and passes, while plus 63 is 65 and fails. Counts run from 1 to 200, and 2^32
  // (4294967296) is refused. inboxDone takes at most 1000 ids. A decrypt body of 2,000,001 bytes
  // is refused, while a 2,000,000-byte plaintext for encrypt reaches the session lookup. The
  // journal ts passes at 9223372036854775807 (the int64 maximum) and is refused one above it.
  // Certificates pass at 4000 bytes and fail at 4001.
  const ArgCase cases[] = {
      // name: 64 bytes accepted, 65 refused; device 1..64, default 1
      {"hasSession", {{"name", name_of(64)}}, "(ok)"},
      {"hasSession", {{"name", name_of(65)}}, kBad},
      {"hasSession", {{"name", "bob"}, {"device", 0}}, kBad},
      {"hasSession", {{"name", "bob"}, {"device", 65}}, kBad},
      {"hasSession", {{"name", "bob"}, {"device", 64}}, "(ok)"},
      {"hasSession", {{"name", "bob"}, {"device", nullptr}}, "(ok)"},
      {"hasSession", {{"name", "bob"}, {"device", 2.5}}, kBad},
      {"hasSession", {{"name", "bob"}, {"device", -1}}, kBad},
      {"hasSession", {{"name", "bob"}, {"device", "2"}}, kBad},
      {"hasSession", {{"name", 5}}, kBad},
      {"hasSession", {{"name", nullptr}}, kBad},
      {"hasSession", Json::array(), kBad},
      {"hasSession", {{"name", "\xC3\xA9" + name_of(62)}}, "(ok)"},  // 64 bytes, 63 characters
      {"hasSession", {{"name", "\xC3\xA9" + name_of(63)}}, kBad},
      // counts
      {"createIdentity", Json::object(), kBad},
      {"createIdentity", {{"preKeyCount", 0}}, kBad},
      {"createIdentity", {{"preKeyCount", 201}}, kBad},
      {"createIdentity", {{"preKeyCount", 4294967296.0}}, kBad},
      {"generatePreKeys", {{"count", 201}}, kBad},
      {"generatePreKeys", {{"count", "3"}}, kBad},
      {"provisionAdopt", {{"preKeyCount", 0}}, kBad},
      {"provisionAdopt", {{"preKeyCount", 1}}, "no identity received"},
      // setAccountId
      {"setAccountId", {{"accountId", name_of(65)}}, kBad},
      {"setAccountId", {{"accountId", "a"}, {"device", 65}}, kBad},
      {"setAccountId", {{"device", 2}}, kBad},
      // inboxDone
      {"inboxDone", {{"ids", ids(1000)}}, "(ok)"},
      {"inboxDone", {{"ids", ids(1001)}}, kBad},
      {"inboxDone", {{"ids", ids(3, 7)}}, kBad},
      {"inboxDone", {{"ids", "id-1"}}, kBad},
      {"inboxDone", Json::object(), kBad},
      // decrypt: type 2..3 required
      {"decrypt", {{"type", 1}, {"name", "bob"}, {"body", "AA=="}}, kBad},
      {"decrypt", {{"type", 4}, {"name", "bob"}, {"body", "AA=="}}, kBad},
      {"decrypt", {{"name", "bob"}, {"body", "AA=="}}, kBad},
      {"decrypt",
       {{"type", 2}, {"name", "bob"}, {"body", "AA=="}},
       "ciphertext serialized bytes were too short <1>"},
      {"decrypt",
       {{"type", 3}, {"name", "bob"}, {"body", "AA=="}, {"journal", nullptr}},
       "ciphertext version was too old <0>"},
      {"decrypt", {{"type", 2}, {"name", "bob"}, {"body", std::string(2000001, 'A')}}, kBad},
      // journal: object with id ≤ 64 and ts fitting i64 (negative accepted, fractions not)
      {"decrypt",
       {{"type", 2}, {"name", "b"}, {"body", ""}, {"journal", {{"id", "x"}, {"ts", -5}}}},
       kShort0},
      {"decrypt",
       {{"type", 2}, {"name", "b"}, {"body", ""}, {"journal", {{"id", "x"}, {"ts", 1.5}}}},
       kBad},
      {"decrypt", {{"type", 2}, {"name", "b"}, {"body", ""}, {"journal", {{"id", "x"}}}}, kBad},
      {"decrypt",
       {{"type", 2}, {"name", "b"}, {"body", ""}, {"journal", {{"id", name_of(65)}, {"ts", 1}}}},
       kBad},
      {"decrypt",
       {{"type", 2},
        {"name", "b"},
        {"body", ""},
        {"journal", {{"id", "x"}, {"ts", 9223372036854775807LL}}}},
       kShort0},
      {"decrypt",
       {{"type", 2},
        {"name", "b"},
        {"body", ""},
        {"journal", {{"id", "x"}, {"ts", 9223372036854775808ULL}}}},
       kBad},
      {"decrypt", {{"type", 2}, {"name", "b"}, {"body", ""}, {"journal", "x"}}, kBad},
      // encrypt
      {"encrypt", {{"name", "bob"}, {"device", 0}, {"plaintext", ""}}, kBad},
      {"encrypt", {{"name", "bob"}, {"device", 65}, {"plaintext", ""}}, kBad},
      {"encrypt",
       {{"name", "bob"}, {"plaintext", std::string(2000000, 'A')}},
       "session with bob.1 not found"},
      {"encrypt", {{"name", "bob"}}, kBad},
      // ts never causes "bad argument"
      {"sealedDecrypt", {{"body", "AA=="}, {"ts", -5}}, kNoRoot},
      {"sealedDecrypt", {{"body", "AA=="}, {"ts", "abc"}}, kNoRoot},
      {"sealedSender", {{"body", "AA=="}, {"ts", 1.5}}, kNoRoot},
      {"sealedSender", Json::object(), kBad},
      {"sealedEncrypt",
       {{"name", "b"}, {"plaintext", ""}, {"certificate", std::string(4001, 'A')}},
       kBad},
      {"sealedEncrypt",
       {{"name", "b"}, {"plaintext", ""}, {"certificate", std::string(4000, 'A')}},
       "invalid sender certificate"},
      // digits: absent or null is none; a non-string fails
      {"acknowledgeIdentity", {{"name", "bob"}, {"digits", nullptr}}, "(ok)"},
      {"acknowledgeIdentity", {{"name", "bob"}}, "(ok)"},
      {"acknowledgeIdentity", {{"name", "bob"}, {"digits", 5}}, kBad},
      {"acknowledgeIdentity", {{"name", "bob"}, {"digits", std::string(201, '1')}}, kBad},
      // bundles
      {"processBundle", {{"bundle", kBundle}, {"name", "bob"}}, kBadKey},
      {"processBundle", {{"bundle", with(kBundle, "preKey", nullptr)}, {"name", "bob"}}, kBadKey},
      {"processBundle",
       {{"bundle", with(kBundle, "preKey", {{"id", 3}, {"publicKey", "BQ=="}})}, {"name", "bob"}},
       "bad key: bad key length <1>"},
      {"processBundle", {{"bundle", with(kBundle, "preKey", 3)}, {"name", "bob"}}, kBad},
      {"processBundle", {{"bundle", without(kBundle, "kyberPreKey")}, {"name", "bob"}}, kBad},
      {"processBundle", {{"bundle", with(kBundle, "deviceId", -2)}, {"name", "bob"}}, kBad},
      {"processBundle",
       {{"bundle", with(kBundle, "registrationId", 4294967296ULL)}, {"name", "bob"}},
       kBad},
      {"processBundle", {{"bundle", with(kBundle, "identityKey", 5)}, {"name", "bob"}}, kBad},
      {"processBundle", {{"bundle", "x"}, {"name", "bob"}}, kBad},
      {"processBundle", {{"bundle", kBundle}}, kBad},
      // others
      {"safetyNumber", {{"name", "bob"}}, "no identity for bob yet"},
      {"verifyScanned", {{"name", "bob"}, {"scanned", std::string(1001, 'A')}}, kBad},
      {"verifyScanned", {{"name", "bob"}, {"scanned", ""}}, "no identity for bob yet"},
      {"provisionOpen", {{"body", std::string(1000001, 'A')}}, kBad},
      {"provisionOpen", {{"body", "AA=="}}, "no link in progress"},
      {"provisionKeypair", Json::object(), "(ok)"},
      {"setTrustRoot", {{"root", std::string(201, 'A')}}, kBad},
      {"pinIdentity", {{"name", "bob"}, {"identity", std::string(201, 'A')}}, kBad},
      {"remoteIdentity", Json::object(), kBad},
      // methods without arguments ignore what they are given
      {"hasIdentity", Json::array({1, 2}), "(ok)"},
      {"inboxList", "text", "(ok)"},
      {"wipe", 5, "(ok)"},
      // names are exact
      {"sealProvisioning", Json::object(), "unknown call"},
      {"HasIdentity", Json::object(), "unknown call"},
      {"", Json::object(), "unknown call"},
  };
  // Each case gets a fresh engine, so no case depends on another. The dump is cut to 200
  // characters because some arguments are millions of bytes long.
  for (const auto& c : cases) {
    MemEngine engine;
    EXPECT_EQ(engine.error(c.method, c.args), c.error)
        << c.method << " " << c.args.dump().substr(0, 200);
  }
}

// With an identity present, set-up methods fail with the already-set-up text even when their
// arguments are missing or mistyped ("x"). This shows that the state check runs before argument
// reading.
TEST(CallSurface, AlreadySetUpIsCheckedBeforeArguments) {
  MemEngine engine;
  engine.seed_identity();
  const std::string set_up = "this device is already set up; reset it first";
  EXPECT_EQ(engine.error("createIdentity", {{"preKeyCount", 5}}), set_up);
  EXPECT_EQ(engine.error("createIdentity", Json::object()), set_up);
  EXPECT_EQ(engine.error("provisionAdopt", {{"preKeyCount", "x"}}), set_up);
  EXPECT_EQ(engine.error("provisionKeypair", Json::object()), set_up);
}

TEST(CallSurface, IdentityQueries) {
  MemEngine engine;
  EXPECT_EQ(engine.ok("hasIdentity"), Json({{"value", false}}));
  // The text is the invalid-state error with the "store" context and the "no identity yet" message
  // raised by the identity store.
  EXPECT_EQ(engine.error("identityKey"),
            "invalid state for call to store to succeed: no identity yet");
  EXPECT_EQ(engine.error("generatePreKeys", {{"count", 1}}),
            "invalid state for call to store to succeed: no identity yet");
  const auto pair = engine.seed_identity();
  EXPECT_EQ(engine.ok("hasIdentity"), Json({{"value", true}}));
  EXPECT_EQ(engine.ok("identityKey"),
            Json({{"value", crypto::base64_encode(pair.public_key().serialize())}}));
}

// One engine runs all the steps in order. Only the first binding (a, 2) writes anything, and
// repeating the exact pair succeeds. Another device, another account or an omitted device (which
// means 1) fails as taken. After every step the stored name and device are still a and 2.
TEST(CallSurface, SetAccountIdRules) {
  struct Step {
    Json args;
    std::string error;
  };
  const std::string taken = "this device already belongs to an account; reset it first";
  const Step steps[] = {
      {{{"accountId", "a"}, {"device", 2}}, "(ok)"},
      {{{"accountId", "a"}, {"device", 2}}, "(ok)"},
      {{{"accountId", "a"}, {"device", 3}}, taken},
      {{{"accountId", "b"}, {"device", 2}}, taken},
      {{{"accountId", "a"}}, taken},  // default device 1
  };
  MemEngine engine;
  for (const auto& s : steps) {
    EXPECT_EQ(engine.error("setAccountId", s.args), s.error) << s.args.dump();
    EXPECT_EQ(engine.kv.get(layout::kName), crypto::Bytes{'a'});
    EXPECT_EQ(engine.kv.get(layout::kDevice), layout::write_u32(2));
  }
  // A binding written without a device counts as device 1.
  MemEngine legacy;
  legacy.kv.put(layout::kName, crypto::Bytes{'a'});
  // The default device 1 equals the implied one, so the call succeeds and writes the missing
  // device entry.
  EXPECT_EQ(legacy.error("setAccountId", {{"accountId", "a"}}), "(ok)");
  EXPECT_EQ(legacy.kv.get(layout::kDevice), layout::write_u32(1));
}

TEST(CallSurface, FailedCallsLeaveTheStoreUnchanged) {
  MemEngine engine;
  engine.seed_identity();
  engine.ok("setAccountId", {{"accountId", "a"}, {"device", 2}});
  engine.ok("setTrustRoot",
            {{"root", crypto::base64_encode(signal::KeyPair::generate().public_key.serialize())}});
  // The snapshot is taken after setup, so each failing call below is compared against the same
  // full map.
  const MemKv::Map before = engine.kv.entries();
  const std::pair<const char*, Json> failing[] = {
      {"setAccountId", {{"accountId", "b"}, {"device", 2}}},
      {"createIdentity", {{"preKeyCount", 1}}},
      {"pinIdentity",
       {{"name", "a"},
        {"identity", crypto::base64_encode(signal::KeyPair::generate().public_key.serialize())}}},
      {"setTrustRoot", {{"root", "AAAA"}}},
      {"inboxDone", {{"ids", 1}}},
      {"decrypt", {{"type", 2}, {"name", "bob"}, {"body", "AA=="}}},
      {"noSuchMethod", Json::object()},
  };
  // All calls share one engine, so a stray write from any of them would also break the check for
  // every later call.
  for (const auto& [method, args] : failing) {
    EXPECT_FALSE(engine.call(method, args).ok()) << method;
    EXPECT_EQ(engine.kv.entries(), before) << method;
  }
}

TEST(CallSurface, OnlyIdentityChangedErrorsCommit) {
  // A case-sensitive match at the very start of the text decides: a leading space, a capital I,
  // the shorter "identity_change" or the other identity error identity_differs does not commit.
  const std::pair<std::string, bool> cases[] = {
      {"identity_changed: safety number changed for bob", true},
      {"identity_changed", true},
      {"identity_change", false},
      {"identity_differs: a different key is already known for bob", false},
      {" identity_changed", false},
      {"Identity_changed", false},
  };
  for (const auto& [text, commits] : cases)
    EXPECT_EQ(calls::commits_on_error(text), commits) << text;
}

TEST(CallSurface, WipeEmptiesTheStore) {
  MemEngine engine;
  engine.seed_identity();
  engine.ok("setAccountId", {{"accountId", "a"}});
  // wipe answers with a JSON null and also clears the linking state, not only the store.
  EXPECT_EQ(engine.ok("wipe"), Json(nullptr));
  EXPECT_TRUE(engine.kv.entries().empty());
  EXPECT_FALSE(engine.linking.has_pending_key());
  EXPECT_FALSE(engine.linking.has_received_identity());
}

TEST(CallSurface, TrustRootTable) {
  const auto key = signal::KeyPair::generate().public_key.serialize();
  // type6 differs from a valid key only in its first byte, and longer only by one extra trailing
  // byte.
  crypto::Bytes type6 = key;
  type6[0] = 6;
  crypto::Bytes longer = key;
  longer.push_back(1);
  struct Case {
    std::string root;
    std::string error;
  };
  const Case cases[] = {
      {crypto::base64_encode(key), "(ok)"},
      {crypto::base64_encode(longer), "(ok)"},
      {crypto::base64_encode(crypto::ByteView(key).first(32)), "not a trust root"},
      {crypto::base64_encode(type6), "not a trust root"},
      {"", "not a trust root"},
      {"BQ", "bad base64"},
  };
  for (const auto& c : cases) {
    MemEngine engine;
    EXPECT_EQ(engine.error("setTrustRoot", {{"root", c.root}}), c.error) << c.root;
    if (c.error == "(ok)") {
      // The stored value is the decoded root exactly as given, so the longer key keeps its extra
      // byte.
      EXPECT_EQ(engine.kv.get(layout::kTrustRoot), crypto::base64_decode(c.root));
    }
  }
}

TEST(CallSurface, PinAndRemoteIdentity) {
  const auto k1 = signal::KeyPair::generate().public_key.serialize();
  const auto k2 = signal::KeyPair::generate().public_key.serialize();
  crypto::Bytes k1_trailing = k1;
  k1_trailing.push_back(9);
  MemEngine engine;
  // The account name "me" is bound so that the own-name refusal below can be reached.
  engine.ok("setAccountId", {{"accountId", "me"}});
  EXPECT_EQ(engine.ok("remoteIdentity", {{"name", "bob"}}), Json({{"value", nullptr}}));
  struct Step {
    std::string name;
    crypto::Bytes key;
    std::string error;
  };
  // The steps run in order on one engine. Re-pinning k1 and pinning k1 with a trailing byte both
  // succeed, k2 is then refused as a different key, and a 32-byte key fails on length.
  const Step steps[] = {
      {"bob", k1, "(ok)"},
      {"bob", k1, "(ok)"},
      {"bob", k1_trailing, "(ok)"},
      {"bob", k2, "identity_differs: a different key is already known for bob"},
      {"me", k2, "can't pin a key for your own account"},
      {"carol", crypto::Bytes(k1.begin(), k1.end() - 1), "bad key length <32>"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(
        engine.error("pinIdentity", {{"name", s.name}, {"identity", crypto::base64_encode(s.key)}}),
        s.error);
  }
  EXPECT_EQ(engine.error("pinIdentity", {{"name", "bob"}, {"identity", "%%"}}), "bad base64");
  // bob still maps to plain k1, so the trailing-byte pin did not replace the stored key.
  EXPECT_EQ(engine.ok("remoteIdentity", {{"name", "bob"}}),
            Json({{"value", crypto::base64_encode(k1)}}));
  // Refused pins write nothing for their names.
  EXPECT_FALSE(engine.kv.get(layout::remote("me")));
  EXPECT_FALSE(engine.kv.get(layout::remote("carol")));
}

}  // namespace
}  // namespace tl::engine
