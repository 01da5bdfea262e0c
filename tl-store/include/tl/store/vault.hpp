#pragma once
// The vault: one SQLCipher database holding a key-value table split into two spaces, one for
// the protocol engine and one for the web UI's own storage. Every use happens under the
// host's Core mutex; the connection is opened without SQLite's own locking.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tl/crypto/bytes.hpp"
#include "tl/store/kv.hpp"

struct sqlite3;

namespace tl::store {

struct Store;

enum class Space : int { engine = 0, app = 1 };

using Entry = std::pair<std::string, crypto::Bytes>;

class TxKv;

class Vault {
 public:
  // Opens (creating if absent, with its parent directory) the vault at `path` with the raw
  // 32-byte key. A wrong key or a foreign file fails before anything is written.
  // Throws StoreError with the library's text.
  static Vault open(const std::filesystem::path& path, crypto::ByteView key);

  Vault(Vault&&) noexcept;
  Vault& operator=(Vault&&) noexcept;
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  ~Vault();

  const std::filesystem::path& path() const { return path_; }
  bool is_open() const { return db_ != nullptr; }

  // The open connection; throws StoreError("the vault is closed") after a failed wipe.
  sqlite3* conn() const;

  // Runs fn(TxKv&) in one BEGIN IMMEDIATE transaction on `space` and returns its result.
  // Commits when fn returns. When fn throws, rolls back and rethrows — except when the
  // error's text begins with "identity_changed": the engine has stored the peer's new
  // identity in this call, so the transaction is committed first and the error rethrown.
  template <class F>
  auto with(Space space, F&& fn) -> std::invoke_result_t<F, TxKv&> {
    using R = std::invoke_result_t<F, TxKv&>;
    if constexpr (std::is_void_v<R>) {
      run(space, [&](TxKv& kv) { std::forward<F>(fn)(kv); });
    } else {
      std::optional<R> out;
      run(space, [&](TxKv& kv) { out.emplace(std::forward<F>(fn)(kv)); });
      return std::move(*out);
    }
  }

  uint64_t count(Space space) const;
  std::vector<Entry> entries(Space space) const;
  bool contains(Space space, std::string_view key) const;

  // Makes the two lists the whole content of the table in one transaction; a duplicate key
  // fails the whole operation and leaves the previous content untouched.
  void replace_all(const std::vector<Entry>& engine, const std::vector<Entry>& app);

  // Renames vault.db, -wal and -shm to "<name>.unreadable-<stamp>"; puts back what was moved
  // when a rename fails. Throws StoreError with the system's text.
  static void set_aside(const std::filesystem::path& path, uint64_t stamp);

  // Deletes the vault and starts an empty one under a new key saved in `store`. On success
  // `key` holds the new key. See the error texts in the implementation.
  void wipe(const Store& store, crypto::SecretBytes& key);

 private:
  Vault(std::filesystem::path path, sqlite3* db) : path_(std::move(path)), db_(db) {}
  void run(Space space, const std::function<void(TxKv&)>& fn);
  void close() noexcept;

  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
};

// The engine's Kv over one open transaction of the vault.
class TxKv final : public Kv {
 public:
  TxKv(sqlite3* db, Space space) : db_(db), ns_(static_cast<int>(space)) {}

  std::optional<crypto::Bytes> get(std::string_view key) override;
  void put(std::string_view key, crypto::ByteView value) override;
  void remove(std::string_view key) override;
  void remove_prefix(std::string_view prefix) override;

 private:
  sqlite3* db_;
  int ns_;
};

namespace vault {

// vault.db, vault.db-wal and vault.db-shm for the given vault.db path, in that order.
std::vector<std::filesystem::path> files(const std::filesystem::path& path);

// "vault: {}" with the library's error text of `db`.
std::string err(sqlite3* db);

// The exclusive upper bound of the keys that begin with `prefix` (its last character replaced
// by the next Unicode scalar value), or nothing when the last character is U+10FFFF.
// `prefix` must be non-empty, valid UTF-8.
std::optional<std::string> prefix_upper_bound(std::string_view prefix);

}  // namespace vault
}  // namespace tl::store
