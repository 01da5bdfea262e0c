/*
 * Tests the startup key loop that finds the vault key in a credential store and opens or creates
 * the vault. When the key is missing or wrong, or the store is unavailable, the loop asks the user
 * through dialogs. ScriptedDialogs replays queued answers and records each message shown, and
 * Credentials holds keys in a map and can be set to fail reads or writes. The KeyLoop fixture runs
 * unlock against both in a fresh directory. The tests check which dialogs appear, when the old
 * vault and key are set aside under suffix 77, and that nothing on disk changes when a step cannot
 * finish.
 */
#include "tl/desktop/startup.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <map>

#include "tl/crypto/base64.hpp"

namespace tl::desktop::startup {
namespace {

namespace fs = std::filesystem;
using store::CredentialStore;
using store::KeyLookup;

// Answers the dialogs from a script and records what was shown.
class ScriptedDialogs final : public Dialogs {
 public:
  std::deque<Answer> answers;
  std::deque<bool> plain_file_answers;
  std::vector<std::string> shown;  // "tell:<text>", "unreadable:<detail>", "plain:<reason>"

  // Recorded as "error:" or "info:" followed by the text.
  void tell(Level level, const std::string& text) override {
    shown.push_back(std::string(level == Level::error ? "error:" : "info:") + text);
  }
  Answer ask_unreadable(const std::string& detail) override {
    shown.push_back("unreadable:" + detail);
    // Running out of scripted answers quits, so a loop that asks too often ends instead of
    // repeating.
    if (answers.empty()) return Answer::quit;
    const Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  bool ask_plain_file(const std::string& reason) override {
    shown.push_back("plain:" + reason);
    // With no scripted answer, the plain key file is declined.
    if (plain_file_answers.empty()) return false;
    const bool a = plain_file_answers.front();
    plain_file_answers.pop_front();
    return a;
  }
};

class Credentials final : public CredentialStore {
 public:
  std::map<std::string, std::string> entries;
  Status status = Status::found;
  bool fail_writes = false;
  // Every read returns the same status, and only with found is the map consulted, where a missing
  // key reads as no_entry. The message is always "the keyring is locked", which the expected
  // dialog texts below quote.
  Read read(const std::string& service, const std::string& account) override {
    Read r;
    r.status = status;
    r.message = "the keyring is locked";
    if (status != Status::found) return r;
    const auto it = entries.find(service + "/" + account);
    if (it == entries.end()) {
      r.status = Status::no_entry;
    } else {
      r.secret = crypto::SecretBytes(crypto::as_bytes(it->second));
    }
    return r;
  }
  void write(const std::string& service, const std::string& account,
             crypto::ByteView secret) override {
    // The thrown StoreError carries "the keyring refused", which then appears in the dialogs.
    if (fail_writes) throw store::StoreError("the keyring refused");
    entries[service + "/" + account] = std::string(secret.begin(), secret.end());
  }
};

class KeyLoop : public ::testing::Test {
 protected:
  fs::path dir =
      fs::temp_directory_path() / ("tl-startup-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path vault_path = dir / "vault.db";
  Credentials creds;
  ScriptedDialogs dialogs;

  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }

  std::optional<Unlocked> run() {
    // The last argument fixes the suffix for set-aside names, so the aside vault is
    // "vault.db.unreadable-77".
    return unlock(
        vault_path, dir / "vault.key", [&] { return store::keystore::lookup(creds, kAppId, dir); },
        dialogs, [] { return 77u; });
  }
  // Map operator[] creates an empty entry when none exists, so tests can also assign through it.
  std::string& key_entry() { return creds.entries[std::string(kAppId) + "/vault-key"]; }
  // A vault that exists under a key the store no longer has.
  void make_orphan_vault() {
    // Creates a key and a vault and writes one entry. The vault closes when first leaves scope,
    // and callers then replace the stored key.
    auto first = run();
    ASSERT_TRUE(first.has_value());
    first->vault.with(store::Space::app,
                      [](store::TxKv& kv) { kv.put("state/v1", crypto::as_bytes("old")); });
  }
  bool aside_exists() { return fs::exists(dir / "vault.db.unreadable-77"); }
};

TEST_F(KeyLoop, FirstRunCreatesKeyAndVaultWithoutAnyDialog) {
  auto unlocked = run();
  ASSERT_TRUE(unlocked.has_value());
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(fs::exists(vault_path));
  // The key is stored base64-encoded under the account vault-key.
  EXPECT_EQ(key_entry(), crypto::base64_encode(unlocked->key.key.view()));
  // The next start finds the same key and opens the same vault, again silently.
  unlocked.reset();
  auto again = run();
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(KeyLoop, UnreadableKeyWithExistingVaultAsks) {
  struct Case {
    std::string entry;  // what the store holds after the first run
    Answer answer;
    bool opened;
    bool set_aside;
  };
  // A 31-byte key, a 33-byte key and text that is not base64 are all reported as a missing key.
  // Only start_fresh opens a new, empty vault and moves the old file aside.
  const Case cases[] = {
      {crypto::base64_encode(crypto::Bytes(31, 1)), Answer::quit, false, false},
      {crypto::base64_encode(crypto::Bytes(33, 1)), Answer::quit, false, false},
      {"not base64 at all", Answer::start_fresh, true, true},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty directory and store, so earlier asides do not carry over.
    fs::remove_all(dir);
    fs::create_directories(dir);
    creds.entries.clear();
    dialogs.shown.clear();
    make_orphan_vault();
    key_entry() = c.entry;
    dialogs.answers = {c.answer};
    auto unlocked = run();
    EXPECT_EQ(unlocked.has_value(), c.opened);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0], "unreadable:The key for this computer's saved data is missing.");
    EXPECT_EQ(aside_exists(), c.set_aside);
    if (unlocked) {
      EXPECT_EQ(unlocked->vault.count(store::Space::app), 0u);
      EXPECT_EQ(key_entry(), crypto::base64_encode(unlocked->key.key.view()));
    }
  }
}

TEST_F(KeyLoop, WrongKeyOffersTryAgainThenStartFreshKeepsTheOldKeyAside) {
  make_orphan_vault();
  // 32 bytes decodes to a usable key, but not the one the vault was made with.
  const std::string old_key = crypto::base64_encode(crypto::Bytes(32, 9));
  key_entry() = old_key;  // a valid key, but not the vault's
  // try_again asks again; start_fresh then keeps the old key under the suffixed account and stores
  // a new one.
  dialogs.answers = {Answer::try_again, Answer::start_fresh};
  auto unlocked = run();
  ASSERT_TRUE(unlocked.has_value());
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_TRUE(dialogs.shown[0].starts_with("unreadable:")) << dialogs.shown[0];
  EXPECT_EQ(creds.entries.at(std::string(kAppId) + "/vault-key.unreadable-77"), old_key);
  EXPECT_NE(key_entry(), old_key);
  EXPECT_TRUE(aside_exists());
}

TEST_F(KeyLoop, KeyThatCannotBeKeptAsideChangesNothing) {
  make_orphan_vault();
  key_entry() = crypto::base64_encode(crypto::Bytes(32, 9));
  // The old key cannot be copied aside, so start_fresh stops with an error and leaves the vault
  // and the key as they were.
  creds.fail_writes = true;
  dialogs.answers = {Answer::start_fresh};
  EXPECT_FALSE(run().has_value());
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[1],
            "error:Couldn't keep the old key aside (the keyring refused). Nothing was changed.");
  EXPECT_FALSE(aside_exists());
  EXPECT_TRUE(fs::exists(vault_path));
}

TEST_F(KeyLoop, UnavailableStoreNeverChangesTheDisk) {
  make_orphan_vault();
  const std::string entry = key_entry();
  creds.status = CredentialStore::Status::failed;
  // With the store failing, quitting shows one dialog and starting fresh shows a second refusal;
  // neither moves the vault.
  const std::pair<Answer, std::vector<std::string>> cases[] = {
      {Answer::quit, {"unreadable:The key store said: the keyring is locked"}},
      {Answer::start_fresh,
       {"unreadable:The key store said: the keyring is locked",
        "error:Without a working key store nothing can be saved. Unlock or fix it and start "
        "Tessaline again."}},
  };
  for (const auto& [answer, shown] : cases) {
    dialogs.shown.clear();
    dialogs.answers = {answer};
    EXPECT_FALSE(run().has_value());
    EXPECT_EQ(dialogs.shown, shown);
    EXPECT_FALSE(aside_exists());
  }
  // Try again reads the store again: once it answers, the vault opens.
  dialogs.shown.clear();
  dialogs.answers = {Answer::try_again};
  // The first read still fails; the second, after try_again, finds the store working and the
  // original key.
  int reads = 0;
  auto unlocked = unlock(
      vault_path, dir / "vault.key",
      [&] {
        if (++reads == 2) creds.status = CredentialStore::Status::found;
        return store::keystore::lookup(creds, kAppId, dir);
      },
      dialogs);
  ASSERT_TRUE(unlocked.has_value());
  EXPECT_EQ(key_entry(), entry);
  // The entry written by make_orphan_vault is still there.
  EXPECT_EQ(unlocked->vault.count(store::Space::app), 1u);
}

TEST_F(KeyLoop, KeyStoreThatCannotCreateTheKeyOnFirstRun) {
  creds.fail_writes = true;
  // Each attempt to write a new key fails, so both answers end with no vault file created.
  dialogs.answers = {Answer::try_again, Answer::start_fresh};
  EXPECT_FALSE(run().has_value());
  EXPECT_EQ(dialogs.shown,
            (std::vector<std::string>{"unreadable:The key store said: the keyring refused",
                                      "unreadable:The key store said: the keyring refused"}));
  EXPECT_FALSE(fs::exists(vault_path));
}

TEST_F(KeyLoop, WithoutSecureStorageTheKeyGoesToAPrivateFileWhenTheUserAgrees) {
  creds.status = CredentialStore::Status::no_service;
  // With no_service, unlock asks whether to keep the key in a plain file, quoting the store's
  // message; declining ends without creating anything.
  dialogs.plain_file_answers = {false};
  EXPECT_FALSE(run().has_value());
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"plain:the keyring is locked"});
  EXPECT_FALSE(fs::exists(vault_path));

  dialogs.shown.clear();
  dialogs.plain_file_answers = {true};
  auto unlocked = run();
  ASSERT_TRUE(unlocked.has_value());
  EXPECT_EQ(unlocked->key.store.kind, store::Store::Kind::key_file);
  // The key file is readable and writable by its owner only.
  EXPECT_EQ(fs::status(dir / "vault.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  unlocked.reset();

  // Later starts find the key file without asking.
  dialogs.shown.clear();
  ASSERT_TRUE(run().has_value());
  EXPECT_TRUE(dialogs.shown.empty());

  // Without the key file, an existing vault is treated like an unavailable store.
  fs::remove(dir / "vault.key");
  // Once the key file is gone, the existing vault is not replaced: start_fresh leads to a second
  // dialog and the vault stays.
  dialogs.answers = {Answer::start_fresh};
  EXPECT_FALSE(run().has_value());
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0], "unreadable:The key store said: the keyring is locked");
  EXPECT_TRUE(fs::exists(vault_path));
}

TEST_F(KeyLoop, FreshThatCannotMoveTheOldFileAsideSaysSo) {
  make_orphan_vault();
  key_entry() = "garbage";
  // A non-empty directory at the aside path blocks moving the vault there.
  fs::create_directories(dir / "vault.db.unreadable-77" / "blocker");
  dialogs.answers = {Answer::start_fresh};
  EXPECT_FALSE(run().has_value());
  ASSERT_EQ(dialogs.shown.size(), 2u);
  EXPECT_TRUE(dialogs.shown[1].starts_with("error:Couldn't move the old file aside (" +
                                           vault_path.string() + ").\n\n"))
      << dialogs.shown[1];
  EXPECT_TRUE(dialogs.shown[1].ends_with(
      "\n\nNothing was changed. Close other programs using it and start Tessaline again."));
  // The unreadable key entry is left as it was.
  EXPECT_EQ(key_entry(), "garbage");
}

TEST(DialogTexts, FillTheirPlaceholders) {
  EXPECT_EQ(unreadable_text("X"),
            "Couldn't unlock this computer's saved keys.\n\nX\n\nIf your keyring is locked or "
            "still starting, unlock it and try again. Starting fresh keeps the old file aside and "
            "you set up this computer again.");
  const std::string plain = plain_file_text("no bus");
  EXPECT_TRUE(plain.starts_with("No secure key storage found (no bus).\n\n")) << plain;
  EXPECT_NE(plain.find("so Tessaline can't protect"), std::string::npos);
}

TEST(DataDir, AppDataWinsThenXdgThenHome) {
  // setenv may invalidate the pointers getenv returned, so their contents are copied into keep
  // before any change.
  const char* saved[] = {std::getenv("APPDATA"), std::getenv("XDG_DATA_HOME"), std::getenv("HOME")};
  const std::string keep[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "",
                              saved[2] ? saved[2] : ""};
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_DATA_HOME", "/xdg", 1);
  ::setenv("APPDATA", "/appdata", 1);
  // APPDATA wins over XDG_DATA_HOME. An empty XDG_DATA_HOME is skipped in favour of
  // HOME/.local/share, and with none of them set the current directory is used.
  EXPECT_EQ(data_dir("id"), "/appdata/id");
  ::unsetenv("APPDATA");
  EXPECT_EQ(data_dir("id"), "/xdg/id");
  ::setenv("XDG_DATA_HOME", "", 1);
  EXPECT_EQ(data_dir("id"), "/home/u/.local/share/id");
  ::unsetenv("HOME");
  EXPECT_EQ(data_dir("id"), "./id");
  const char* names[] = {"APPDATA", "XDG_DATA_HOME", "HOME"};
  // Each variable gets its previous value back, or is unset if it had none.
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) {
      ::setenv(names[i], keep[i].c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

}  // namespace
}  // namespace tl::desktop::startup
