/*
 * Thin SQLite wrapper: Db opens a connection, Stmt prepares and runs one statement, and
 * Transaction brackets writes. Bind calls return the Stmt so they chain. step walks rows, and
 * reset lets a statement be reused. Each SQLite error these methods check becomes
 * std::runtime_error carrying SQLite's message.
 */
#include "tl/server/db.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace tl::server {
namespace {
[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string("db: ") + what + ": " + (db ? sqlite3_errmsg(db) : "?"));
}
}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    fail(db, "prepare");
  }
}

// The source is left without a statement, so only one object finalizes it.
Stmt::Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.stmt_ = nullptr;
}

Stmt::~Stmt() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Stmt& Stmt::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer need not outlive the call.
Stmt& Stmt::bind(int index, std::string_view text) {
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

Stmt& Stmt::bind_blob(int index, crypto::ByteView bytes) {
  // A null data pointer would make SQLite bind NULL. An empty view therefore points at a static
  // byte, which binds an empty blob instead.
  static const uint8_t empty = 0;
  const void* data = bytes.empty() ? &empty : bytes.data();
  if (sqlite3_bind_blob(stmt_, index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

Stmt& Stmt::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Stmt& Stmt::bind_opt(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

// Returns true while rows come and false when done; any other result throws.
bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}

void Stmt::run() {
  while (step()) {
  }
}

// Rewinds the statement and drops all bindings, so it can be bound afresh.
void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Stmt::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t Stmt::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

// A NULL column reads as an empty string. The length comes from sqlite3_column_bytes, so embedded
// zero bytes survive.
std::string Stmt::text(int column) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
           : std::string();
}

crypto::Bytes Stmt::blob(int column) const {
  auto p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  auto n = static_cast<size_t>(sqlite3_column_bytes(stmt_, column));
  return p ? crypto::Bytes(p, p + n) : crypto::Bytes();
}

Db::Db(const std::filesystem::path& path) {
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can fail yet still hand back a handle, which must be closed; a null handle
    // means allocation failed.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    if (db_) sqlite3_close(db_);
    throw std::runtime_error("db: cannot open " + path.string() + ": " + msg);
  }
  // Waits up to 5 seconds on a locked database before failing with busy.
  sqlite3_busy_timeout(db_, 5000);
  // WAL with synchronous NORMAL. Foreign keys stay off in SQLite unless switched on per
  // connection.
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  exec("PRAGMA foreign_keys=ON");
}

Db::~Db() {
  if (db_) sqlite3_close_v2(db_);
}

void Db::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error("db: " + msg);
  }
}

int64_t Db::changes() const {
  return sqlite3_changes64(db_);
}

Transaction::Transaction(Db& db) : db_(db) {
  // IMMEDIATE takes the write lock at once, so a later write in the transaction cannot fail on
  // lock upgrade.
  db_.exec("BEGIN IMMEDIATE");
}

// Rolls back unless commit succeeded. Errors are swallowed so the destructor never throws.
Transaction::~Transaction() {
  if (!done_) {
    try {
      db_.exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // done_ is set only after COMMIT succeeds, so a failed commit is still rolled back.
  done_ = true;
}

}  // namespace tl::server
