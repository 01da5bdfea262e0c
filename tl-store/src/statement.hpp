#pragma once
// A prepared SQLite statement owned by one scope.

#include <sqlite3.h>

#include <string_view>

#include "tl/crypto/bytes.hpp"
#include "tl/store/kv.hpp"
#include "tl/store/vault.hpp"

namespace tl::store {

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
      throw StoreError(vault::err(db));
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  Statement& bind(int index, int64_t value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& bind(int index, std::string_view text) {
    check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind_blob(int index, crypto::ByteView bytes) {
    // A zero-length blob must still be a blob, never NULL (the column is NOT NULL).
    static const uint8_t kEmpty = 0;
    check(sqlite3_bind_blob(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(),
                            static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    return *this;
  }

  // Steps once: true when a row is available, false when done. Throws on error.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw StoreError(vault::err(db_));
  }

  int64_t column_int(int i) { return sqlite3_column_int64(stmt_, i); }
  std::string column_text(int i) {
    const auto* p = sqlite3_column_text(stmt_, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(stmt_, i)))
             : std::string();
  }
  crypto::Bytes column_blob(int i) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
    const auto n = static_cast<size_t>(sqlite3_column_bytes(stmt_, i));
    return p ? crypto::Bytes(p, p + n) : crypto::Bytes();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw StoreError(vault::err(db_));
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Executes one or more statements that return no rows.
inline void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw StoreError(vault::err(db));
  }
}

}  // namespace tl::store
