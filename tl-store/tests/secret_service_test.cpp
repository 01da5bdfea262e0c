// Runs against a real Secret Service (gnome-keyring on a private session bus, started by
// tests/with-keyring.sh) and against a session without one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fixtures.hpp"
#include "tl/crypto/base64.hpp"
#include "tl/store/credential_store.hpp"

namespace tl::store {
namespace {

TEST(SecretService, StoresReadsAndKeepsAsideTheVaultKey) {
  // The test needs a running keyring and is skipped unless with-keyring.sh has set this variable.
  if (std::getenv("TL_KEYRING_RUNNING") == nullptr) GTEST_SKIP() << "run through with-keyring.sh";
  // Appending the process id gives each run its own service name, so entries left by an earlier
  // run cannot make the first lookup find a key.
  const std::string service = "org.tessaline.test." + std::to_string(::getpid());
  auto creds = system_credential_store();
  testing::TempDir dir;

  auto first = keystore::lookup(*creds, service, dir.path());
  ASSERT_EQ(first.kind, KeyLookup::Kind::missing) << first.message;
  ASSERT_EQ(first.store.kind, Store::Kind::credential);

  const VaultKey created = keystore::create(first.store);
  auto found = keystore::lookup(*creds, service, dir.path());
  ASSERT_EQ(found.kind, KeyLookup::Kind::found) << found.message;
  EXPECT_TRUE(crypto::equal_ct(found.key->key.view(), created.key.view()));

  // Start fresh: the old key is kept aside, then a new one replaces it.
  created.keep_aside(42);
  const VaultKey fresh = keystore::create(found.store);
  // The copy set aside is read straight from the store by its account name, to check that it holds
  // the old key's base64 text.
  const auto aside = creds->read(service, "vault-key.unreadable-42");
  ASSERT_EQ(aside.status, CredentialStore::Status::found);
  EXPECT_EQ(std::string(aside.secret.view().begin(), aside.secret.view().end()),
            crypto::base64_encode(created.key.view()));
  auto now = keystore::lookup(*creds, service, dir.path());
  ASSERT_EQ(now.kind, KeyLookup::Kind::found);
  EXPECT_TRUE(crypto::equal_ct(now.key->key.view(), fresh.key.view()));
}

TEST(SecretService, WithoutASessionBusThereIsNoSecureStorage) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaline-test-bus", 1);
  auto creds = system_credential_store();
  testing::TempDir dir;
  auto lookup = keystore::lookup(*creds, "org.tessaline.test", dir.path());
  EXPECT_EQ(lookup.kind, KeyLookup::Kind::no_secure_storage);
  EXPECT_FALSE(lookup.message.empty());
  // With no service reachable, writes throw instead of being dropped.
  EXPECT_THROW(creds->write("org.tessaline.test", "vault-key", crypto::as_bytes("x")), StoreError);
}

}  // namespace
}  // namespace tl::store
