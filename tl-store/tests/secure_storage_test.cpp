/*
 * Tests the secure-storage calls that keep state documents in the vault's app space: key checks,
 * get, set and remove, lossy UTF-8 on read, the value size and record count limits, and the rule
 * that the server saved in state/v1 may change only to one allowed host. Also tests https_host,
 * which reduces an address to its lower-case host and port, and state_server_host, which reads
 * account.server from a state document. The calls take and return JSON values and report problems
 * by throwing StoreError with a short message.
 */
#include "tl/store/secure_storage.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tl/store/server_host.hpp"
#include "tl/store/utf8.hpp"

namespace tl::store {
namespace {

using nlohmann::json;
using testing::key_of;
using testing::TempDir;

// Returns the StoreError message, or an empty string when f returns normally. Other exception
// types propagate and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const StoreError& e) {
    return e.what();
  }
  return "";
}

// Each test gets a fresh vault in its own directory. allowed_move holds the one host the saved
// server may move to, if any, and set can clear it, as SavedServerMayMoveOnlyToTheAllowedHost
// shows.
class SecureStorage : public ::testing::Test {
 protected:
  TempDir dir;
  Vault vault = Vault::open(dir / "vault.db", key_of(1));
  std::optional<std::string> allowed_move;

  json set(const std::string& key, const std::string& value) {
    return secure::set(vault, allowed_move, {{"key", key}, {"value", value}});
  }
  json get(const std::string& key) { return secure::get(vault, {{"key", key}}); }
  // Builds a minimal state document with account.server, a token and an empty chats list.
  static std::string state(const std::string& server) {
    return json{{"account", {{"server", server}, {"token", "t"}}}, {"chats", json::array()}}.dump();
  }
};

TEST_F(SecureStorage, KeyChecks) {
  // A key must be "state/" followed by 1 to 16 lower-case letters or digits. The 41-byte key fails
  // as a bad argument rather than a bad key, just as a key that is not a string, is absent, or
  // sits in a non-object does.
  const struct {
    json args;
    const char* error;  // "" when accepted
  } cases[] = {
      {{{"key", "state/v1"}}, ""},
      {{{"key", "state/a"}}, ""},
      {{{"key", "state/abcdefghij012345"}}, ""},          // 16 characters
      {{{"key", "state/abcdefghij0123456"}}, "bad key"},  // 17
      {{{"key", "state/"}}, "bad key"},
      {{{"key", "state/ABC"}}, "bad key"},
      {{{"key", "state/a-b"}}, "bad key"},
      {{{"key", "other/x"}}, "bad key"},
      {{{"key", "state/v1\n"}}, "bad key"},
      {{{"key", "state/" + std::string(35, 'a')}}, "bad argument"},  // 41 bytes
      {{{"key", 5}}, "bad argument"},
      {json::object(), "bad argument"},
      {json::array({"state/v1"}), "bad argument"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { secure::app_key(c.args); }), c.error) << c.args.dump();
  }
}

TEST_F(SecureStorage, GetReturnsWhatWasSetOrNull) {
  // A key that was never set reads as an object whose value is null, not as an error.
  EXPECT_EQ(get("state/v2"), (json{{"value", nullptr}}));
  const std::string text = "{\"x\":\"h\xC3\xA9llo \xF0\x9F\x99\x82\"}";
  // On success set returns JSON null.
  EXPECT_EQ(set("state/v1", text), nullptr);
  EXPECT_EQ(get("state/v1")["value"], text);
  EXPECT_EQ(secure::remove(vault, {{"key", "state/v1"}}), nullptr);
  EXPECT_EQ(get("state/v1")["value"], nullptr);
  EXPECT_EQ(secure::remove(vault, {{"key", "state/v1"}}), nullptr);  // removing twice is fine
}

TEST_F(SecureStorage, InvalidUtf8ReadsAsReplacementCharacters) {
  // Writing bytes straight into the app space skips set's checks, so bytes that are not valid
  // UTF-8 can be stored.
  vault.with(Space::app, [](TxKv& kv) {
    kv.put("state/v1", crypto::Bytes{'a', 0xFF, 'b', 0xE2, 0x82, 'c'});
  });
  // The lone 0xFF and the cut-off 0xE2 0x82 each become one replacement character (EF BF BD), and
  // the valid letters around them are kept.
  EXPECT_EQ(get("state/v1")["value"],
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c");
}

TEST(Utf8Lossy, MaximalSubpartsBecomeOneReplacementEach) {
  const std::string R = "\xEF\xBF\xBD";
  // A sequence cut short, which could still have been valid, gives one replacement; each byte that
  // can never begin or continue a valid sequence gives one of its own.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xC0\xAF", R + R},          // overlong lead bytes are never valid
      {"\xE0\x80\x80", R + R + R},  // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},  // surrogate
      {"\xF0\x9F\x99", R},          // truncated four-byte sequence
      {"\xF0\x9F\x99x", R + "x"},
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\x80", R},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(utf8_lossy(crypto::as_bytes(in)), want) << in;
  }
}

TEST_F(SecureStorage, ValueLimits) {
  EXPECT_EQ(error_of([&] {
              secure::set(vault, allowed_move, {{"key", "state/a"}, {"value", 12}});
            }),
            "bad argument");
  EXPECT_EQ(error_of([&] {
              secure::set(vault, allowed_move, {{"key", "state/a"}});
            }),
            "bad argument");
  // A value of exactly kValueLimit characters is accepted and one more is refused, so the limit is
  // inclusive.
  const std::string at_limit(secure::kValueLimit, 'x');
  EXPECT_EQ(error_of([&] { set("state/a", at_limit + "y"); }), "bad argument");
  EXPECT_EQ(error_of([&] { set("state/a", at_limit); }), "");
  EXPECT_EQ(get("state/a")["value"].get_ref<const std::string&>().size(), secure::kValueLimit);
}

TEST_F(SecureStorage, AtMostFourRecords) {
  for (const char* k : {"state/a", "state/b", "state/c", "state/d"}) set(k, "1");
  // A fifth distinct key is refused and not stored, yet overwriting an existing key is allowed,
  // and removing one frees a slot.
  EXPECT_EQ(error_of([&] { set("state/e", "1"); }), "too many saved records");
  EXPECT_EQ(get("state/e")["value"], nullptr);
  EXPECT_EQ(error_of([&] { set("state/b", "2"); }), "");
  EXPECT_EQ(get("state/b")["value"], "2");
  secure::remove(vault, {{"key", "state/a"}});
  EXPECT_EQ(error_of([&] { set("state/e", "1"); }), "");
}

TEST_F(SecureStorage, SavedServerMayMoveOnlyToTheAllowedHost) {
  set("state/v1", state("https://a.example.org"));
  // saved_server_host reports the host taken from the state/v1 document already saved.
  EXPECT_EQ(secure::saved_server_host(vault), "a.example.org");

  const std::string to_b = state("https://B.example.org:8443/path");
  EXPECT_EQ(error_of([&] { set("state/v1", to_b); }), "not allowed");
  // The refused set leaves the stored document unchanged.
  EXPECT_EQ(get("state/v1")["value"], state("https://a.example.org"));

  // The same server, and a document without an account or server, always pass.
  EXPECT_EQ(error_of([&] { set("state/v1", state("https://A.EXAMPLE.ORG/")); }), "");
  EXPECT_EQ(error_of([&] { set("state/v1", "{\"settings\":{}}"); }), "");
  EXPECT_EQ(error_of([&] { set("state/v1", state("https://a.example.org")); }), "");

  // A move allowed elsewhere is kept while saving with the current server ...
  allowed_move = "b.example.org:8443";
  set("state/v1", state("https://a.example.org"));
  // Saving with the unchanged server does not use up the allowed move.
  EXPECT_EQ(allowed_move, "b.example.org:8443");
  // ... lets the move through, and is cleared once it has landed.
  EXPECT_EQ(error_of([&] { set("state/v1", to_b); }), "");
  // The new host keeps its port.
  EXPECT_EQ(secure::saved_server_host(vault), "b.example.org:8443");
  EXPECT_FALSE(allowed_move.has_value());
  // After the move, going back to the old host is refused again.
  EXPECT_EQ(error_of([&] { set("state/v1", state("https://a.example.org")); }), "not allowed");
}

TEST_F(SecureStorage, SavedSessionNeedsServerAndToken) {
  EXPECT_FALSE(secure::saved_session(vault).has_value());
  set("state/v1", state("https://S.example:444/x"));
  // saved_session needs both account.server and account.token. The host is lower-cased, its port
  // kept and its path dropped.
  const auto session = secure::saved_session(vault);
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->host, "s.example:444");
  EXPECT_EQ(session->token, "t");
  set("state/v1", R"({"account":{"server":"https://s.example:444"}})");
  // Without a token there is no session.
  EXPECT_FALSE(secure::saved_session(vault).has_value());
}

TEST_F(SecureStorage, OtherKeysIgnoreTheServerRule) {
  set("state/v1", state("https://a.example.org"));
  // The server rule covers only state/v1, so state/v2 may hold another server.
  EXPECT_EQ(error_of([&] { set("state/v2", state("https://b.example.org")); }), "");
}

TEST(HttpsHost, ReducesAnAddressToItsHost) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://chat.example.org", "chat.example.org"},
      {"https://Chat.Example.ORG:8443/v2/x?y#z", "chat.example.org:8443"},
      {"https://h.example?q", "h.example"},
      {"https://h.example#f", "h.example"},
      {"http://chat.example.org", std::nullopt},
      {"HTTPS://chat.example.org", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://user@chat.example.org", std::nullopt},
      {"https://[::1]:8443", std::nullopt},
      {"https://ch\xC3\xA4t.example", std::nullopt},
      {"https://a b", std::nullopt},
      {"https://" + std::string(260, 'a'), std::string(260, 'a')},
      {"https://" + std::string(261, 'a'), std::nullopt},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(server::https_host(address), host) << address;
}

TEST(StateServerHost, ReadsAccountServerOnly) {
  // Only a string at account.server counts, and it must pass https_host. Anything else, including
  // text that is not JSON, gives nullopt without throwing.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"account":{"server":"https://s.example"}})", "s.example"},
      {R"({"account":{"server":"http://s.example"}})", std::nullopt},
      {R"({"account":{"server":7}})", std::nullopt},
      {R"({"account":"https://s.example"})", std::nullopt},
      {R"({"server":"https://s.example"})", std::nullopt},
      {R"(["https://s.example"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [doc, host] : cases) EXPECT_EQ(secure::state_server_host(doc), host) << doc;
}

}  // namespace
}  // namespace tl::store
