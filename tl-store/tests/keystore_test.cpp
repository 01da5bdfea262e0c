/*
 * Tests how the vault key is kept: parsing key text, lookup in a credential store with the
 * key-file fallback, the private atomic key-file write, copying an old key aside under a numbered
 * name, and creating fresh keys. Each test pairs a TempDir for key files with a MemoryCredentials
 * whose read status or write failure is switched to reach each outcome of keystore::lookup.
 */
#include "tl/store/keystore.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tl/crypto/base64.hpp"

namespace tl::store {
namespace {

using crypto::Bytes;
using testing::key_of;
using testing::MemoryCredentials;
using testing::TempDir;

const std::string kService = "org.tessaline.test";

// Key text is the base64 of the raw bytes, so 32 bytes become 44 characters.
std::string text_of(const Bytes& key) {
  return crypto::base64_encode(key);
}

TEST(KeyText, TrimsWhiteSpaceAndNeedsExactly32Bytes) {
  const std::string good = text_of(key_of(3));
  // Outer white space is trimmed but inner space is not, and only text decoding to exactly 32
  // bytes is accepted. 43 of the 44 characters, 31 or 33 decoded bytes, and characters outside
  // base64 all fail.
  const struct {
    std::string text;
    bool found;
  } cases[] = {
      {good, true},
      {good + "\n", true},
      {"  " + good + " \r\n\t", true},
      {text_of(Bytes(31, 1)), false},
      {text_of(Bytes(33, 1)), false},
      {good.substr(0, 43), false},
      {"", false},
      {std::string(44, '*'), false},
      {good.substr(0, 20) + " " + good.substr(20), false},
  };
  for (const auto& c : cases) {
    const auto key = keystore::parse_key_text(crypto::as_bytes(c.text));
    EXPECT_EQ(key.has_value(), c.found) << "'" << c.text << "'";
    if (key) {
      EXPECT_TRUE(crypto::equal_ct(key->view(), key_of(3)));
    }
  }
}

TEST(KeyLookup, CredentialStoreOutcomes) {
  TempDir dir;
  MemoryCredentials creds;
  // lookup runs afresh on each call, so each expectation sees the current state of creds.
  auto look = [&] { return keystore::lookup(creds, kService, dir.path()); };

  // With nothing stored the result is missing, yet the store it names is the credential store,
  // which is where a new key would go.
  EXPECT_EQ(look().kind, KeyLookup::Kind::missing);
  EXPECT_EQ(look().store.kind, Store::Kind::credential);

  // The key lives under the account vault-key; the trailing newline is accepted because outer
  // white space is trimmed.
  creds.entries[kService + "/vault-key"] = text_of(key_of(4)) + "\n";
  auto found = look();
  ASSERT_EQ(found.kind, KeyLookup::Kind::found);
  EXPECT_TRUE(crypto::equal_ct(found.key->key.view(), key_of(4)));
  EXPECT_EQ(found.key->store.service, kService);

  // A stored key of the wrong length reads as missing, not as an error.
  creds.entries[kService + "/vault-key"] = text_of(Bytes(33, 2));
  EXPECT_EQ(look().kind, KeyLookup::Kind::missing);

  // A failed read reports unavailable and passes the store's message through unchanged.
  creds.read_status = CredentialStore::Status::failed;
  const auto failed = look();
  EXPECT_EQ(failed.kind, KeyLookup::Kind::unavailable);
  EXPECT_EQ(failed.message, "the keyring is locked");
}

TEST(KeyLookup, WithoutCredentialStoreTheKeyFileIsUsed) {
  TempDir dir;
  MemoryCredentials creds;
  // no_service means there is no credential store at all, so lookup falls back to vault.key inside
  // the given directory.
  creds.read_status = CredentialStore::Status::no_service;
  creds.message = "no Secret Service";

  auto none = keystore::lookup(creds, kService, dir.path());
  EXPECT_EQ(none.kind, KeyLookup::Kind::no_secure_storage);
  EXPECT_EQ(none.message, "no Secret Service");
  EXPECT_EQ(none.store.key_file, dir / "vault.key");

  // create writes a new key to the store that lookup proposed, and the next lookup reads it back
  // from the file.
  const VaultKey created = keystore::create(none.store);
  auto found = keystore::lookup(creds, kService, dir.path());
  ASSERT_EQ(found.kind, KeyLookup::Kind::found);
  EXPECT_EQ(found.key->store.kind, Store::Kind::key_file);
  EXPECT_TRUE(crypto::equal_ct(found.key->key.view(), created.key.view()));

  // A key file that does not parse counts as missing, while the key file stays the chosen store.
  std::ofstream(dir / "vault.key") << "garbage";
  auto missing = keystore::lookup(creds, kService, dir.path());
  EXPECT_EQ(missing.kind, KeyLookup::Kind::missing);
  EXPECT_EQ(missing.store.kind, Store::Kind::key_file);
}

TEST(KeyFile, AtomicWriteIsPrivateAndExact) {
  TempDir dir;
  const auto path = dir / "vault.key";
  keystore::write_file(path, key_of(5));
  EXPECT_EQ(testing::read_file(path), text_of(key_of(5)));  // 44 characters, no newline
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the permission bits are compared: the owner may read and write, and group and others get
  // nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The write goes through vault.key.tmp and a rename, so no temporary file may remain.
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.key.tmp"));

  keystore::write_file(path, key_of(6));
  EXPECT_EQ(testing::read_file(path), text_of(key_of(6)));
}

TEST(KeyFile, FailedWriteLeavesTheOldKey) {
  TempDir dir;
  const auto path = dir / "vault.key";
  keystore::write_file(path, key_of(5));
  // A directory where the temporary file goes makes the write fail before the rename.
  std::filesystem::create_directories(dir / "vault.key.tmp" / "x");
  EXPECT_THROW(keystore::write_file(path, key_of(6)), StoreError);
  // The rename never happened, so the first key's text is still whole.
  EXPECT_EQ(testing::read_file(path), text_of(key_of(5)));
}

TEST(KeepAside, CopiesTheKeyNextToTheCurrentOne) {
  TempDir dir;
  MemoryCredentials creds;
  const VaultKey in_creds{crypto::SecretBytes(key_of(7)), Store::credential(creds, kService)};
  keystore::save(in_creds.store, in_creds.key.view());
  // keep_aside copies the key under its name with ".unreadable-" and the number appended, and
  // leaves the current entry in place.
  in_creds.keep_aside(1234);
  EXPECT_EQ(creds.entries.at(kService + "/vault-key.unreadable-1234"), text_of(key_of(7)));
  EXPECT_EQ(creds.entries.at(kService + "/vault-key"), text_of(key_of(7)));

  const VaultKey in_file{crypto::SecretBytes(key_of(8)), Store::file(dir / "vault.key")};
  keystore::save(in_file.store, in_file.key.view());
  in_file.keep_aside(99);
  EXPECT_EQ(testing::read_file(dir / "vault.key.unreadable-99"), text_of(key_of(8)));
  EXPECT_EQ(testing::read_file(dir / "vault.key"), text_of(key_of(8)));

  // Once writes fail, keep_aside throws instead of quietly skipping the copy.
  creds.fail_writes = true;
  EXPECT_THROW(in_creds.keep_aside(1235), StoreError);
}

TEST(KeystoreCreate, DrawsAFreshKeyEachTime) {
  MemoryCredentials creds;
  const Store store = Store::credential(creds, kService);
  const VaultKey a = keystore::create(store);
  const VaultKey b = keystore::create(store);
  EXPECT_EQ(a.key.size(), 32u);
  // Each create draws new key bytes, so two calls must not match.
  EXPECT_FALSE(crypto::equal_ct(a.key.view(), b.key.view()));
  // The second create overwrote the first under the same account, so only b is stored.
  EXPECT_EQ(creds.entries.at(kService + "/vault-key"), crypto::base64_encode(b.key.view()));
  creds.fail_writes = true;
  EXPECT_THROW(keystore::create(store), StoreError);
}

TEST(KeystoreUnavailable, CarriesTheMessage) {
  const auto lookup = keystore::unavailable("Cannot autolaunch D-Bus");
  EXPECT_EQ(lookup.kind, KeyLookup::Kind::unavailable);
  EXPECT_EQ(lookup.message, "Cannot autolaunch D-Bus");
}

}  // namespace
}  // namespace tl::store
