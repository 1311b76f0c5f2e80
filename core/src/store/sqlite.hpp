#pragma once
// A thin layer over one SQLite connection: prepared statements cached by their text,
// parameters always bound (never spliced into SQL), errors as values carrying
// SQLite's own message. Not thread-safe: the Store's mutex is the only way in.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/bytes.hpp"
#include "util/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quorl::store::sql {

using quorl::Bytes;
using quorl::ByteView;

struct Null {};

class Db;

// A statement in use. Binding is positional (?1, ?2, ...) in argument order.
// Leaving scope resets it and clears its bindings so the cache can hand it out again.
class Stmt {
 public:
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  Stmt& bind(int index, Null);
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, unsigned value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, std::uint16_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, std::uint8_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, ByteView blob);
  Stmt& bind(int index, const Bytes& blob) { return bind(index, ByteView(blob)); }
  template <class T>
  Stmt& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    return bind(index, Null{});
  }

  // Binds every argument in order, starting at ?1.
  template <class... Args>
  Stmt& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Status run();
  // Whether the last failed step broke a constraint (unique key, foreign key, ...).
  bool constraint_failed() const;
  // Rows changed by the last run (sqlite3_changes).
  std::int64_t changes() const;

  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  std::string text(int col) const;
  // The column's text in SQLite's own buffer: valid until the next step or reset.
  std::string_view text_view(int col) const;
  std::optional<std::string> opt_text(int col) const;
  Bytes blob(int col) const;
  std::optional<Bytes> opt_blob(int col) const;

 private:
  friend class Db;
  Stmt(Db& db, sqlite3_stmt* stmt, bool cached);
  Status bind_status() const;

  Db* db_;
  sqlite3_stmt* stmt_;
  bool cached_;
  int bind_error_ = 0;
  int step_error_ = 0;
};

class Db {
 public:
  // Opens read-write, created when missing, URI names allowed, without SQLite's own
  // mutex, extended result codes, busy time-out 5 s.
  static Result<std::unique_ptr<Db>> open(const std::filesystem::path& file);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // A prepared statement for one SQL text; cached by text. When the cached copy is
  // already in use (a nested query of the same text) a one-off statement is prepared.
  Result<Stmt> prepare(std::string_view sql);
  // Several statements in one text, no parameters (schema set-up only).
  Status exec(std::string_view sql);

  std::string last_error() const;
  int last_error_code() const;
  sqlite3* handle() const { return db_; }

 private:
  friend class Stmt;
  explicit Db(sqlite3* db) : db_(db) {}
  void release(sqlite3_stmt* stmt);

  sqlite3* db_;
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  std::unordered_map<std::string, Entry> cache_;
  std::unordered_map<sqlite3_stmt*, Entry*> by_stmt_;
};

// BEGIN IMMEDIATE on construction; rolled back on destruction unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Db& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Db& db) : db_(&db) {}
  Db* db_;
};

}  // namespace quorl::store::sql
