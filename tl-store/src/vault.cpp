#include "tl/store/vault.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <system_error>

#include "statement.hpp"
#include "tl/crypto/base64.hpp"
#include "tl/crypto/random.hpp"
#include "tl/store/keystore.hpp"

namespace tl::store {
namespace {

namespace fs = std::filesystem;

// The key is the pair (ns, key), so one key can exist once per Space, and Space's integer value is
// ns.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS kv (\n"
    "  ns INTEGER NOT NULL,\n"
    "  key TEXT NOT NULL,\n"
    "  value BLOB NOT NULL,\n"
    "  PRIMARY KEY (ns, key)\n"
    ") WITHOUT ROWID;";

// Opens and keys a connection. Nothing is written before the key has been checked.
sqlite3* connect(const fs::path& path, crypto::ByteView key) {
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw StoreError(message);
  }
  try {
    std::string pragma = "PRAGMA key = \"x'" + crypto::hex_encode(key) + "'\";";
    const int rc = sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
    crypto::wipe(pragma.data(), pragma.size());
    if (rc != SQLITE_OK) throw StoreError(sqlite3_errmsg(db));
    {
      sqlite3_stmt* stmt = nullptr;
      int step = SQLITE_ERROR;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &stmt, nullptr) ==
          SQLITE_OK) {
        step = sqlite3_step(stmt);
      }
      const std::string message = sqlite3_errmsg(db);
      sqlite3_finalize(stmt);
      if (step != SQLITE_ROW) throw StoreError(message);
    }
    exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
    exec(db, "PRAGMA synchronous = FULL; PRAGMA secure_delete = ON;");
    // IF NOT EXISTS lets the same schema run on every open.
    exec(db, kSchema);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  return db;
}

// Matches the error text by prefix only.
bool starts_with_identity_changed(const std::exception& e) {
  return std::string_view(e.what()).starts_with("identity_changed");
}

}  // namespace

Vault Vault::open(const fs::path& path, crypto::ByteView key) {
  // A bare file name has no parent. create_directories does not fail when the directories already
  // exist.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw StoreError(ec.message());
  }
  return Vault(path, connect(path, key));
}

Vault::Vault(Vault&& other) noexcept
    : path_(std::move(other.path_)), db_(std::exchange(other.db_, nullptr)) {}

// The self-move guard keeps the object from closing its own connection.
Vault& Vault::operator=(Vault&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Vault::~Vault() {
  close();
}

void Vault::close() noexcept {
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

sqlite3* Vault::conn() const {
  if (db_ == nullptr) throw StoreError("the vault is closed");
  return db_;
}

// BEGIN IMMEDIATE takes the write lock at the start, so a transaction that reads first is not
// refused when it later writes.
void Vault::run(Space space, const std::function<void(TxKv&)>& fn) {
  sqlite3* db = conn();
  exec(db, "BEGIN IMMEDIATE");
  // A failed COMMIT is rolled back, so the connection is not left inside a transaction that would
  // make the next BEGIN fail.
  auto commit = [db] {
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      const std::string message = vault::err(db);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw StoreError(message);
    }
  };
  try {
    TxKv kv(db, space);
    fn(kv);
  } catch (const std::exception& e) {
    // If this commit itself fails, its StoreError propagates in place of the identity_changed
    // error.
    if (starts_with_identity_changed(e)) {
      commit();
      throw;
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  commit();
}

uint64_t Vault::count(Space space) const {
  Statement s(conn(), "SELECT count(*) FROM kv WHERE ns = ?1");
  s.bind(1, static_cast<int>(space));
  s.step();
  return static_cast<uint64_t>(s.column_int(0));
}

std::vector<Entry> Vault::entries(Space space) const {
  Statement s(conn(), "SELECT key, value FROM kv WHERE ns = ?1 ORDER BY key");
  s.bind(1, static_cast<int>(space));
  std::vector<Entry> out;
  while (s.step()) out.emplace_back(s.column_text(0), s.column_blob(1));
  return out;
}

bool Vault::contains(Space space, std::string_view key) const {
  Statement s(conn(), "SELECT EXISTS(SELECT 1 FROM kv WHERE ns = ?1 AND key = ?2)");
  s.bind(1, static_cast<int>(space)).bind(2, key);
  s.step();
  return s.column_int(0) != 0;
}

void Vault::replace_all(const std::vector<Entry>& engine, const std::vector<Entry>& app) {
  sqlite3* db = conn();
  exec(db, "BEGIN IMMEDIATE");
  try {
    // Plain INSERT, not OR REPLACE, so a duplicate key raises a primary key error and the rollback
    // restores the earlier rows.
    exec(db, "DELETE FROM kv");
    auto insert = [db](Space space, const std::vector<Entry>& pairs) {
      for (const auto& [key, value] : pairs) {
        Statement s(db, "INSERT INTO kv (ns, key, value) VALUES (?1, ?2, ?3)");
        s.bind(1, static_cast<int>(space)).bind(2, key).bind_blob(3, value);
        s.step();
      }
    };
    insert(Space::engine, engine);
    insert(Space::app, app);
    exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// With stamp 9, vault.db becomes vault.db.unreadable-9. Absent files are skipped. symlink_status
// makes a dangling link count as present. Renames that already succeeded are undone in reverse
// order.
void Vault::set_aside(const fs::path& path, uint64_t stamp) {
  const std::string suffix = ".unreadable-" + std::to_string(stamp);
  std::vector<std::pair<fs::path, fs::path>> moved;
  for (const auto& file : vault::files(path)) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) continue;
    fs::path target = file;
    target += suffix;
    fs::rename(file, target, ec);
    if (ec) {
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        std::error_code ignored;
        fs::rename(it->second, it->first, ignored);
      }
      throw StoreError(ec.message());
    }
    moved.emplace_back(file, target);
  }
}

// Runs in this order: close, delete the files, save a fresh key, then connect with it to create an
// empty vault. If deletion fails, the vault is reopened under the old key where possible. If
// saving fails, the old key is used for the new, empty vault. `key` changes only on full success.
void Vault::wipe(const Store& store, crypto::SecretBytes& key) {
  close();
  for (const auto& file : vault::files(path_)) {
    std::error_code ec;
    // remove returns false without an error when the file is already absent, which is not a
    // failure.
    if (!fs::remove(file, ec) && ec && ec != std::errc::no_such_file_or_directory) {
      const std::string message = "couldn't delete " + file.string() + ": " + ec.message();
      try {
        db_ = connect(path_, key.view());
      } catch (const StoreError&) {
        // The vault stays closed; the caller reports the deletion failure.
      }
      throw StoreError(message);
    }
  }
  crypto::SecretBytes fresh = crypto::random_secret(kVaultKeySize);
  try {
    keystore::save(store, fresh.view());
  } catch (const StoreError& e) {
    db_ = connect(path_, key.view());
    throw StoreError(std::string("the data was erased, but a new key couldn't be saved: ") +
                     e.what());
  }
  db_ = connect(path_, fresh.view());
  key = std::move(fresh);
}

namespace vault {

// += appends without a path separator: /d/vault.db gives /d/vault.db-wal and /d/vault.db-shm.
std::vector<fs::path> files(const fs::path& path) {
  fs::path wal = path, shm = path;
  wal += "-wal";
  shm += "-shm";
  return {path, wal, shm};
}

std::string err(sqlite3* db) {
  return std::string("vault: ") + sqlite3_errmsg(db);
}

}  // namespace vault
}  // namespace tl::store
