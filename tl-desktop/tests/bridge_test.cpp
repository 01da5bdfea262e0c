/*
 * Tests the desktop bridge that routes named calls to media hooks, to the engine or to the
 * bridge's own handlers, along with helpers for device names, app URLs and opening links. The
 * Bridge fixture gives each test a fresh vault in its own temporary directory, keyed through an
 * in-memory credential store, and sends calls through bridge::call. The route test checks only the
 * name table. The other tests check argument validation, the saved session overriding
 * caller-supplied values, wiping, and the link rate limit.
 */
#include "tl/desktop/bridge.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tl/crypto/random.hpp"
#include "tl/desktop/links.hpp"
#include "tl/desktop/startup.hpp"

namespace tl::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every read reports found and returns whatever was last written, and write replaces it.
// SecureStorageAndWipe compares this value to see the key change.
class MemoryCredentials final : public store::CredentialStore {
 public:
  std::string secret;
  Read read(const std::string&, const std::string&) override {
    Read r;
    r.status = Status::found;
    r.secret = crypto::SecretBytes(crypto::as_bytes(secret));
    return r;
  }
  void write(const std::string&, const std::string&, crypto::ByteView s) override {
    secret.assign(s.begin(), s.end());
  }
};

class Bridge : public ::testing::Test {
 protected:
  // Named by process id and test name so that separate test processes never share a vault.
  fs::path dir =
      fs::temp_directory_path() / ("tl-bridge-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  MemoryCredentials creds;
  std::unique_ptr<Shared> shared;

  void SetUp() override {
    fs::create_directories(dir);
    // keystore::create writes the new key into creds, and the vault is opened under that same key.
    store::VaultKey key = store::keystore::create(store::Store::credential(creds, kAppId));
    auto vault = store::Vault::open(dir / "vault.db", key.key.view());
    shared = std::make_unique<Shared>("1.2.3", std::move(vault), std::move(key));
  }
  void TearDown() override {
    // Shared is dropped first so the vault it owns is closed before its files are deleted.
    shared.reset();
    fs::remove_all(dir);
  }
  CallResult call(std::string_view method, const json& args = json::object()) {
    return bridge::call(*shared, method, args);
  }
};

TEST(Route, NamesGoWhereTheTableSays) {
  // Names must match exactly: a different case or a trailing space is not recognised and falls to
  // the handle route.
  const std::pair<const char*, bridge::Route> cases[] = {
      {"updateCheck", bridge::Route::direct},    {"allowServerMove", bridge::Route::direct},
      {"audioDevices", bridge::Route::media},    {"callStart", bridge::Route::media},
      {"videoCaps", bridge::Route::media},       {"openLink", bridge::Route::direct_other},
      {"unread", bridge::Route::direct_other},   {"secureGet", bridge::Route::handle},
      {"createIdentity", bridge::Route::handle}, {"AudioDevices", bridge::Route::handle},
      {"audioDevices ", bridge::Route::handle},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(bridge::route(name), want) << name;
}

TEST_F(Bridge, MediaNamesReachTheMediaEngineBeforeTheEngine) {
  std::vector<std::string> seen;
  shared->media = [&](std::string_view method, const json&) -> std::optional<CallResult> {
    seen.emplace_back(method);
    return CallResult{json{{"devices", json::array()}}, {}};
  };
  const auto r = call("audioDevices");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(*r.value, (json{{"devices", json::array()}}));
  EXPECT_EQ(seen, std::vector<std::string>{"audioDevices"});
  EXPECT_TRUE(call("hasIdentity").ok());  // the engine still serves its own names
  // hasIdentity did not pass through the media hook.
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(Bridge, CallStartUsesTheSavedSessionOnly) {
  json seen;
  shared->media = [&](std::string_view, const json& args) -> std::optional<CallResult> {
    seen = args;
    return CallResult{nullptr, {}};
  };
  // Without a saved session the call fails before the media hook runs.
  EXPECT_EQ(call("callStart", {{"room", "r"}, {"host", "evil.example"}}).error,
            "this computer isn't signed in");
  EXPECT_TRUE(seen.is_null());
  ASSERT_TRUE(
      call("secureSet",
           {{"key", "state/v1"},
            {"value", R"({"account":{"server":"https://Chat.Example:8443","token":"tok"}})"}})
          .ok());
  ASSERT_TRUE(call("callStart", {{"room", "r"}, {"host", "evil.example"}, {"token", "x"}}).ok());
  // Host and token come from the saved account, not from the arguments. The server URL loses its
  // scheme and is lowercased to "chat.example:8443", and "evil.example" and "x" are dropped.
  EXPECT_EQ(seen, (json{{"room", "r"}, {"host", "chat.example:8443"}, {"token", "tok"}}));
}

TEST_F(Bridge, OwnMethods) {
  // With no default server or invite set, appInfo reports only version and platform.
  EXPECT_EQ(*call("appInfo").value, (json{{"version", "1.2.3"}, {"platform", "linux"}}));
  shared->default_server = "https://chat.example:8443";
  shared->setup_invite = "INV-1";
  EXPECT_EQ(*call("appInfo").value, (json{{"version", "1.2.3"},
                                          {"platform", "linux"},
                                          {"defaultServer", "https://chat.example:8443"},
                                          {"setupInvite", "INV-1"}}));
  EXPECT_EQ(*call("setSecureScreen", {{"on", true}}).value, nullptr);
  EXPECT_EQ(*call("focused").value, false);
  shared->focused = [] { return true; };
  EXPECT_EQ(*call("focused").value, true);
  EXPECT_EQ(call("noSuchMethod").error, "unknown call");
  EXPECT_EQ(call("updateCheck").error, "unknown call");  // not built on this host yet
}

TEST_F(Bridge, SecureStorageAndWipe) {
  ASSERT_TRUE(call("secureSet", {{"key", "state/v1"}, {"value", "{}"}}).ok());
  EXPECT_EQ(*call("secureGet", {{"key", "state/v1"}}).value, (json{{"value", "{}"}}));
  EXPECT_EQ(call("secureGet", {{"key", "bad"}}).error, "bad key");
  // Arguments must be a JSON object; an array is refused before any key is looked at.
  EXPECT_EQ(call("secureGet", json::array()).error, "bad argument");

  shared->core.allowed_move = "b.example.org";
  const std::string old_secret = creds.secret;
  // Wipe clears a pending server move, replaces the stored vault key and leaves the saved state
  // empty.
  ASSERT_TRUE(call("wipe").ok());
  EXPECT_FALSE(shared->core.allowed_move.has_value());
  EXPECT_NE(creds.secret, old_secret);
  EXPECT_EQ(*call("secureGet", {{"key", "state/v1"}}).value, (json{{"value", nullptr}}));
}

TEST_F(Bridge, EngineCallsRunInTheVault) {
  const auto created = call("createIdentity", {{"preKeyCount", 5}});
  // Skipped when the engine reports it is not built yet, so the test still passes on builds
  // without the engine.
  if (!created.ok() && created.error.find("not built yet") != std::string::npos) {
    GTEST_SKIP() << created.error;
  }
  ASSERT_TRUE(created.ok()) << created.error;
  EXPECT_EQ(*call("hasIdentity").value, (json{{"value", true}}));
  EXPECT_EQ(call("noSuchEngineMethod").error, "unknown call");
}

TEST_F(Bridge, OpenLinkChecksItsArgument) {
  // The prefix is 18 characters, so the URL is 2049 characters in all. It is refused as a bad
  // argument before its scheme is checked.
  EXPECT_EQ(call("openLink", {{"url", "https://x.example/" + std::string(2049 - 18, 'a')}}).error,
            "bad argument");
  EXPECT_EQ(call("openLink", {{"url", "ftp://x.example/"}}).error, "not a web link");
}

TEST(DeviceName, HostNameCutToFortyCharacters) {
  const fs::path file = fs::temp_directory_path() / ("tl-hostname-" + std::to_string(::getpid()));
  const std::pair<std::string, std::string> cases[] = {
      {"  desk\n", "Linux \xC2\xB7 desk"},
      {std::string(50, 'h'), "Linux \xC2\xB7 " + std::string(32, 'h')},
  };
  for (const auto& [content, want] : cases) {
    std::ofstream(file) << content;
    const std::string got = bridge::device_name(file.string());
    EXPECT_EQ(got, want);
  }
  fs::remove(file);
  ::setenv("HOSTNAME", " fallback ", 1);
  EXPECT_EQ(bridge::device_name("/nonexistent/hostname"), "Linux \xC2\xB7 fallback");
  ::unsetenv("HOSTNAME");
  EXPECT_EQ(bridge::device_name("/nonexistent/hostname"), "Linux \xC2\xB7 computer");
}

TEST(IsAppUrl, OnlyTheAppOriginItself) {
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost/a/b?q=1#frag", true},
      {"app://LOCALHOST/index.html", true},
      {"app://localhost:8080/index.html", false},
      {"app://user@localhost/index.html", false},
      {"app://user:pw@localhost/", false},
      {"app://localhost.evil.example/", false},
      {"app://evil/", false},
      {"https://localhost/", false},
      {"http://app.localhost/", false},
      {"about:blank", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(window::is_app_url(url), want) << url;
}

TEST(OpenLink, RefusesNonWebAddressesWithoutSpendingAndLimitsTheRate) {
  preview::RateWindow window(10);
  std::vector<std::string> opened;
  auto launch = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  // Refusals of non-web links spend nothing from the window, so all ten later links still open.
  EXPECT_EQ(preview::open_link("https://user@x.example/", window, launch), "not a web link");
  EXPECT_EQ(preview::open_link("mailto:a@x.example", window, launch), "not a web link");
  EXPECT_EQ(preview::open_link("https:///nohost", window, launch), "not a web link");
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(preview::open_link("https://x.example/" + std::to_string(i), window, launch),
              std::nullopt);
  }
  EXPECT_EQ(preview::open_link("https://x.example/11", window, launch),
            "too many links opened at once; try again in a minute");
  EXPECT_EQ(opened.size(), 10u);
  // With the window full, the rate error comes first and this launcher is never called.
  EXPECT_EQ(
      preview::open_link("http://y.example/", window, [](const std::string&) { return false; }),
      "too many links opened at once; try again in a minute");
}

TEST(RateWindow, EntriesLeaveAfterSixtyWholeSeconds) {
  // Two entries per window; an entry counts until sixty whole seconds have passed since it was
  // spent.
  preview::RateWindow window(2);
  const auto t0 = preview::RateWindow::Clock::now();
  EXPECT_TRUE(window.spend(t0));
  EXPECT_TRUE(window.spend(t0 + std::chrono::seconds(1)));
  EXPECT_FALSE(window.spend(t0 + std::chrono::milliseconds(59999)));
  // At exactly 60 s the t0 entry has left, which frees one place.
  EXPECT_TRUE(window.spend(t0 + std::chrono::seconds(60)));
  // At 60.999 s the entry from t0 + 1 s is only 59.999 s old and still counts, along with the one
  // spent at 60 s.
  EXPECT_FALSE(window.spend(t0 + std::chrono::milliseconds(60999)));
}

}  // namespace
}  // namespace tl::desktop
