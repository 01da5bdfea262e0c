#pragma once
// A small RAII layer over SQLite: one connection, prepared statements with bound values, and
// transactions that roll back unless committed. Errors throw std::runtime_error with "db: ".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tl/crypto/bytes.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tl::server {

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt(Stmt&& other) noexcept;
  ~Stmt();

  // Binding by position, from 1. Returns *this for chaining.
  Stmt& bind(int index, int64_t value);
  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Stmt& bind_blob(int index, crypto::ByteView bytes);
  Stmt& bind_null(int index);
  Stmt& bind_opt(int index, const std::optional<int64_t>& value);

  // Steps once: true while a row is available.
  bool step();
  // Runs to completion (for statements without rows).
  void run();
  // Makes the statement ready to run again with new bindings.
  void reset();

  bool is_null(int column) const;
  int64_t integer(int column) const;
  std::string text(int column) const;
  crypto::Bytes blob(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Db {
 public:
  // Opens (creating) the database in WAL mode with foreign keys on.
  explicit Db(const std::filesystem::path& path);
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  Stmt prepare(std::string_view sql) { return Stmt(db_, sql); }
  void exec(const char* sql);
  int64_t changes() const;

 private:
  sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() ran.
class Transaction {
 public:
  explicit Transaction(Db& db);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace tl::server
