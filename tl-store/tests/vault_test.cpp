/*
 * Tests the vault: opening with a key, and the two separate spaces, engine and app. Transactions
 * run through with() commit on return and roll back when the callback throws, except for the
 * identity_changed error, whose writes are kept while it still reaches the caller. Also covers
 * prefix removal over UTF-8 keys, replace_all, file naming and set_aside renaming, wipe under a
 * new key, and use after move.
 */
#include "tl/store/vault.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tl/crypto/base64.hpp"

namespace tl::store {
namespace {

using crypto::Bytes;
using testing::key_of;
using testing::MemoryCredentials;
using testing::TempDir;

// Copies the characters as bytes, so a key's own text can serve as its value.
Bytes bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// path lies in a subdirectory that does not exist yet, so every test also covers creating the
// parent. Members start in declaration order, so dir, path and key are set before Vault::open uses
// them.
class VaultTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path path = dir / "data/vault.db";
  Bytes key = key_of(1);
  Vault vault = Vault::open(path, key);

  // All the puts run in one transaction.
  void put_all(Space space, std::initializer_list<const char*> keys) {
    vault.with(space, [&](TxKv& kv) {
      for (const char* k : keys) kv.put(k, bytes(k));
    });
  }
  std::vector<std::string> keys(Space space) {
    std::vector<std::string> out;
    for (auto& [k, v] : vault.entries(space)) out.push_back(k);
    return out;
  }
};

TEST_F(VaultTest, CreatesParentAndReopensWithSameKey) {
  put_all(Space::engine, {"a"});
  // Assigning a new vault replaces the old one and closes its file, so the file can be opened
  // again.
  vault = Vault::open(dir / "other.db", key_of(9));  // closes the first connection
  Vault again = Vault::open(path, key);
  EXPECT_EQ(again.count(Space::engine), 1u);
  EXPECT_TRUE(again.contains(Space::engine, "a"));
  // A key put in one space is not visible in the other.
  EXPECT_FALSE(again.contains(Space::app, "a"));
}

TEST_F(VaultTest, WrongKeyFailsAndLeavesFileByteForByte) {
  put_all(Space::engine, {"a", "b"});
  vault = Vault::open(dir / "other.db", key_of(9));  // checkpoint and close
  const std::string before = testing::read_file(path);
  ASSERT_FALSE(before.empty());
  EXPECT_THROW(Vault::open(path, key_of(2)), StoreError);
  // The failed open must neither rewrite the file nor leave a write-ahead log behind.
  EXPECT_EQ(testing::read_file(path), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "data/vault.db-wal"));
}

TEST_F(VaultTest, ForeignFileIsRefused) {
  const auto foreign = dir / "foreign.db";
  {
    std::ofstream(foreign) << "this is not a database, just some text long enough to look like one";
  }
  const std::string before = testing::read_file(foreign);
  // Text that is not a database is refused and left exactly as it was.
  EXPECT_THROW(Vault::open(foreign, key), StoreError);
  EXPECT_EQ(testing::read_file(foreign), before);
}

TEST_F(VaultTest, GetPutRemoveWithinOneSpace) {
  vault.with(Space::engine, [](TxKv& kv) {
    EXPECT_FALSE(kv.get("k").has_value());
    kv.put("k", bytes("one"));
    kv.put("k", bytes("two"));
    EXPECT_EQ(kv.get("k"), bytes("two"));
    // An empty value is stored and read back as empty, which differs from a missing key.
    kv.put("empty", Bytes{});
    EXPECT_EQ(kv.get("empty"), Bytes{});
    kv.remove("k");
    // Removing a key that is not there is no error.
    kv.remove("never-there");
    EXPECT_FALSE(kv.get("k").has_value());
  });
  vault.with(Space::app, [](TxKv& kv) { EXPECT_FALSE(kv.get("empty").has_value()); });
  // Only "empty" is left in the engine space.
  EXPECT_EQ(vault.count(Space::engine), 1u);
}

TEST_F(VaultTest, RemovePrefixRemovesExactlyTheKeysThatContinueIt) {
  struct Case {
    std::string prefix;
    std::vector<std::string> stored;
    std::vector<std::string> left;
  };
  const std::string max = "\xF4\x8F\xBF\xBF";  // U+10FFFF
  const std::vector<Case> cases = {
      {"a/", {"a/", "a/x", "a/x/y", "a0", "a", "b/", "b"}, {"a", "a0", "b", "b/"}},
      {"a", {"a", "a/x", "ab", "b", "`"}, {"`", "b"}},
      {"\xC3\xA9", {"\xC3\xA9", "\xC3\xA9x", "\xC3\xAA", "e"}, {"e", "\xC3\xAA"}},
      // U+D7FF's successor skips the surrogates.
      {"k\xED\x9F\xBF", {"k\xED\x9F\xBF", "k\xED\x9F\xBFz", "k\xEE\x80\x80"}, {"k\xEE\x80\x80"}},
      {"p" + max, {"p" + max, "p" + max + "q", "p", "q" + max}, {"p", "q" + max}},
      {"", {"x", "y"}, {}},
  };
  for (const auto& c : cases) {
    vault.with(Space::engine, [&](TxKv& kv) {
      // Each case starts from an empty engine space, since an empty prefix removes every key, as
      // the last case checks.
      kv.remove_prefix("");
      for (const auto& k : c.stored) kv.put(k, bytes(k));
    });
    // This app-space key shares the "a/" prefix and shows that removal stays within one space.
    vault.with(Space::app, [&](TxKv& kv) { kv.put("a/untouched", bytes("x")); });
    vault.with(Space::engine, [&](TxKv& kv) { kv.remove_prefix(c.prefix); });
    auto left = keys(Space::engine);
    std::sort(left.begin(), left.end());
    auto want = c.left;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want) << "prefix " << c.prefix;
    EXPECT_TRUE(vault.contains(Space::app, "a/untouched"));
  }
}

// The bound replaces the prefix's last code point with the next scalar value. "a/" gives "a0"
// because '/' is 0x2F and '0' is 0x30. The encoding grows longer across length boundaries and
// skips the surrogates. For U+10FFFF there is no next value, so no bound is returned.
TEST(PrefixUpperBound, NextScalarValue) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a/", "a0"},
      {"\x7F", "\xC2\x80"},
      {"\xDF\xBF", "\xE0\xA0\x80"},
      {"\xED\x9F\xBF", "\xEE\x80\x80"},
      {"\xEF\xBF\xBF", "\xF0\x90\x80\x80"},
      {"\xF4\x8F\xBF\xBF", std::nullopt},
  };
  for (const auto& [prefix, want] : cases) EXPECT_EQ(vault::prefix_upper_bound(prefix), want);
}

TEST_F(VaultTest, FailedCallRollsBackButIdentityChangedCommits) {
  put_all(Space::engine, {"kept"});
  // The StoreError rolls back both the put and the remove.
  EXPECT_THROW(vault.with(Space::engine,
                          [](TxKv& kv) {
                            kv.put("partial", bytes("x"));
                            kv.remove("kept");
                            throw StoreError("untrusted_identity: no");
                          }),
               StoreError);
  EXPECT_EQ(keys(Space::engine), std::vector<std::string>{"kept"});

  // The identity_changed error still reaches the caller, yet the put of identity/peer is kept.
  try {
    vault.with(Space::engine, [](TxKv& kv) {
      kv.put("identity/peer", bytes("new key"));
      throw std::runtime_error("identity_changed: peer");
    });
    FAIL() << "the error must reach the caller";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "identity_changed: peer");
  }
  EXPECT_TRUE(vault.contains(Space::engine, "identity/peer"));

  // A non-standard exception also rolls back.
  EXPECT_THROW(vault.with(Space::engine,
                          [](TxKv& kv) {
                            kv.put("other", bytes("x"));
                            throw 7;
                          }),
               int);
  EXPECT_FALSE(vault.contains(Space::engine, "other"));
  EXPECT_EQ(vault.with(Space::engine, [](TxKv& kv) { return kv.get("kept"); }), bytes("kept"));
}

TEST_F(VaultTest, ReplaceAllSwapsBothSpacesOrNothing) {
  put_all(Space::engine, {"e1", "e2"});
  put_all(Space::app, {"state/v1"});
  vault.replace_all({{"n1", bytes("1")}}, {{"state/a", bytes("2")}});
  EXPECT_EQ(keys(Space::engine), std::vector<std::string>{"n1"});
  EXPECT_EQ(keys(Space::app), std::vector<std::string>{"state/a"});

  // A key repeated within one space makes replace_all throw and leave both spaces as they were.
  EXPECT_THROW(vault.replace_all({{"x", bytes("1")}, {"x", bytes("2")}}, {}), StoreError);
  EXPECT_EQ(keys(Space::engine), std::vector<std::string>{"n1"});
  EXPECT_EQ(keys(Space::app), std::vector<std::string>{"state/a"});
  // The same key in both spaces is no duplicate.
  vault.replace_all({{"k", bytes("1")}}, {{"k", bytes("2")}});
  EXPECT_EQ(vault.count(Space::engine) + vault.count(Space::app), 2u);
}

TEST(VaultFiles, NamesTheThreeFiles) {
  // The order is the database file, then the -wal file, then the -shm file.
  const auto f = vault::files("/d/vault.db");
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], "/d/vault.db");
  EXPECT_EQ(f[1], "/d/vault.db-wal");
  EXPECT_EQ(f[2], "/d/vault.db-shm");
}

TEST(VaultSetAside, RenamesWhatExists) {
  TempDir dir;
  const auto path = dir / "vault.db";
  std::ofstream(path) << "db";
  // Only files that exist are renamed, each with ".unreadable-" and the given number appended.
  Vault::set_aside(path, 1700000000);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(testing::read_file(dir / "vault.db.unreadable-1700000000"), "db");
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.db-wal.unreadable-1700000000"));
}

TEST(VaultSetAside, FailedRenamePutsBackWhatMoved) {
  TempDir dir;
  const auto path = dir / "vault.db";
  std::ofstream(path) << "db";
  std::ofstream(dir / "vault.db-wal") << "wal";
  // A non-empty directory at the wal's target makes its rename fail.
  std::filesystem::create_directories(dir / "vault.db-wal.unreadable-5" / "blocker");
  // When a later rename fails, any file already moved is put back under its old name.
  EXPECT_THROW(Vault::set_aside(path, 5), StoreError);
  EXPECT_EQ(testing::read_file(path), "db");
  EXPECT_EQ(testing::read_file(dir / "vault.db-wal"), "wal");
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.db.unreadable-5"));
}

TEST_F(VaultTest, WipeEmptiesBothSpacesUnderANewKey) {
  MemoryCredentials creds;
  const Store store = Store::credential(creds, "org.example.test");
  crypto::SecretBytes current(key);
  put_all(Space::engine, {"e"});
  put_all(Space::app, {"state/v1"});
  // wipe empties both spaces, saves a new key to the store and puts that key into `current`.
  vault.wipe(store, current);
  EXPECT_EQ(vault.count(Space::engine), 0u);
  EXPECT_EQ(vault.count(Space::app), 0u);
  EXPECT_FALSE(crypto::equal_ct(current.view(), key));
  const auto saved =
      keystore::parse_key_text(crypto::as_bytes(creds.entries.at("org.example.test/vault-key")));
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(crypto::equal_ct(saved->view(), current.view()));
  // The new vault opens with the new key only.
  vault = Vault::open(dir / "other.db", key_of(9));
  EXPECT_NO_THROW(Vault::open(path, current.view()));
  EXPECT_THROW(Vault::open(path, key), StoreError);
}

TEST_F(VaultTest, WipeWhoseKeyCannotBeSavedLeavesAnEmptyVaultUnderTheOldKey) {
  MemoryCredentials creds;
  creds.fail_writes = true;
  crypto::SecretBytes current(key);
  put_all(Space::engine, {"e"});
  try {
    vault.wipe(Store::credential(creds, "svc"), current);
    FAIL() << "wipe must report the unsaved key";
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(),
                 "the data was erased, but a new key couldn't be saved: the keyring refused the "
                 "entry");
  }
  // Saving the new key failed after the data was erased, so the vault stays open and current keeps
  // the old key, which still opens it.
  EXPECT_TRUE(crypto::equal_ct(current.view(), key));
  EXPECT_TRUE(vault.is_open());
  EXPECT_EQ(vault.count(Space::engine), 0u);
}

TEST(VaultClosed, EveryUseSaysSo) {
  TempDir dir;
  Vault moved_from = Vault::open(dir / "vault.db", key_of(1));
  // After the move moved_from holds no connection, so each use of it throws "the vault is closed".
  Vault owner = std::move(moved_from);
  try {
    moved_from.with(Space::engine, [](TxKv&) {});  // NOLINT(bugprone-use-after-move)
    FAIL();
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "the vault is closed");
  }
  EXPECT_THROW(moved_from.replace_all({}, {}), StoreError);
}

}  // namespace
}  // namespace tl::store
