#pragma once
// The vault key: 32 random bytes kept in the OS credential store (or, on a system without
// one, in the file vault.key that only the user can read), as 44 characters of standard
// Base64 with padding.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tl/crypto/bytes.hpp"

namespace tl::store {

inline constexpr size_t kVaultKeySize = 32;
inline constexpr char kKeyAccount[] = "vault-key";

// The operating system's credential store. Implementations: platform/linux (Secret Service).
class CredentialStore {
 public:
  enum class Status {
    found,       // `secret` holds the stored text
    no_entry,    // the store answered that no such entry exists
    failed,      // the store exists but reading failed; `message` says why
    no_service,  // there is no credential store on this system; `message` says why
  };
  struct Read {
    Status status = Status::failed;
    crypto::SecretBytes secret;
    std::string message;
  };

  virtual ~CredentialStore() = default;
  virtual Read read(const std::string& service, const std::string& account) = 0;
  // Creates or replaces the entry's secret. Throws StoreError with the store's message.
  virtual void write(const std::string& service, const std::string& account,
                     crypto::ByteView secret) = 0;
};

// Where a vault key is kept.
struct Store {
  enum class Kind { credential, key_file };
  Kind kind = Kind::credential;
  CredentialStore* credentials = nullptr;  // credential: must outlive the Store
  std::string service;                     // credential: the application identifier
  std::filesystem::path key_file;          // key file: the path of vault.key

  static Store credential(CredentialStore& store, std::string service) {
    return {Kind::credential, &store, std::move(service), {}};
  }
  static Store file(std::filesystem::path path) {
    return {Kind::key_file, nullptr, {}, std::move(path)};
  }
};

struct VaultKey {
  crypto::SecretBytes key;
  Store store;

  // Copies the key to its set-aside place: the entry "vault-key.unreadable-<stamp>", or the
  // file "vault.key.unreadable-<stamp>". The current entry or file is left as it is.
  // Throws StoreError with the store's or the system's text.
  void keep_aside(uint64_t stamp) const;
};

// The outcome of looking for the vault key at start-up.
struct KeyLookup {
  enum class Kind { found, missing, unavailable, no_secure_storage };
  Kind kind = Kind::missing;
  std::optional<VaultKey> key;  // found
  Store store;                  // found and missing: where the key is (or is to be) kept
  std::string message;          // unavailable and no_secure_storage
};

namespace keystore {

// Stored text to key: white space around it ignored, strict standard Base64 with padding,
// exactly 32 bytes. Anything else is no key.
std::optional<crypto::SecretBytes> parse_key_text(crypto::ByteView text);

// Reads the key of `service` from `credentials`. Without a credential store, a key kept in
// `data_dir`/vault.key is found there; with neither, the outcome is no_secure_storage.
KeyLookup lookup(CredentialStore& credentials, const std::string& service,
                 const std::filesystem::path& data_dir);

// Draws 32 random bytes, saves them in `store` and returns the key. Throws StoreError.
VaultKey create(const Store& store);

// Saves `key` in `store`. Throws StoreError.
void save(const Store& store, crypto::ByteView key);

// Writes the key's Base64 text to `path` atomically (path with extension "key.tmp", flushed
// to disk, renamed over `path`; mode 0600). A failed write leaves `path` as it was.
// Throws StoreError with the system's text.
void write_file(const std::filesystem::path& path, crypto::ByteView key);

// A credential-store failure as the start-up outcome.
KeyLookup unavailable(std::string message);

}  // namespace keystore
}  // namespace tl::store
