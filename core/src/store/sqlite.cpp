/*
 * Runs SQL over one connection. Db::prepare hands out a Stmt, which is bound, stepped and read by
 * column, and whose destructor returns the handle to the cache or finalizes it. Parameters count
 * from 1, columns from 0. Error texts come from the connection's latest failure, so they are
 * copied before another call can replace them. A Stmt must not outlive its Db, and a Transaction
 * covers everything run on the connection while it is open.
 */
#include "store/sqlite.hpp"

#include <sqlite3.h>

namespace quorl::store::sql {

Stmt::Stmt(Db& db, sqlite3_stmt* stmt, bool cached) : db_(&db), stmt_(stmt), cached_(cached) {}

Stmt::Stmt(Stmt&& other) noexcept
    : db_(other.db_),
      stmt_(other.stmt_),
      cached_(other.cached_),
      bind_error_(other.bind_error_),
      step_error_(other.step_error_) {
  // Ownership moves: the emptied object's destructor returns early, so the handle is released
  // once.
  other.stmt_ = nullptr;
}

Stmt::~Stmt() {
  if (stmt_ == nullptr) return;
  // Without the reset, an unfinished SELECT would keep its read transaction open while the
  // statement sits in the cache.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (cached_)
    db_->release(stmt_);
  else
    sqlite3_finalize(stmt_);
}

Stmt& Stmt::bind(int index, Null) {
  // The first bind error sticks and later binds are skipped, so calls can be chained unchecked;
  // step() reports it.
  if (bind_error_ == 0) bind_error_ = sqlite3_bind_null(stmt_, index);
  return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  if (bind_error_ == 0) bind_error_ = sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Stmt& Stmt::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go right after the
  // call.
  if (bind_error_ == 0)
    bind_error_ = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Stmt& Stmt::bind(int index, ByteView blob) {
  if (bind_error_ == 0) {
    // A zero-length blob must still be a BLOB, not NULL: give SQLite a valid pointer.
    static const unsigned char empty = 0;
    const void* data = blob.empty() ? static_cast<const void*>(&empty) : static_cast<const void*>(blob.data());
    bind_error_ = sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT);
  }
  return *this;
}

Status Stmt::bind_status() const {
  if (bind_error_ != 0) return fail(db_->last_error());
  return {};
}

Result<bool> Stmt::step() {
  // A failed bind ends here before anything runs; step_error_ is untouched, so constraint_failed()
  // does not report it.
  QTRY(bind_status());
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  step_error_ = rc;
  return fail(db_->last_error());
}

Status Stmt::run() {
  while (QTRY(step())) {
  }
  return {};
}

// The low byte of an extended code is its primary code: a unique violation, 2067 (0x813), gives
// 0x13, which is 19, SQLITE_CONSTRAINT.
bool Stmt::constraint_failed() const { return (step_error_ & 0xff) == SQLITE_CONSTRAINT; }

// The count belongs to the connection, so read it before another write runs there.
std::int64_t Stmt::changes() const { return sqlite3_changes64(db_->handle()); }

bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string Stmt::text(int col) const { return std::string(text_view(col)); }

std::string_view Stmt::text_view(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  // Asked after sqlite3_column_text, which may convert the value and so change its length.
  int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

Bytes Stmt::blob(int col) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr || n <= 0) return {};
  return Bytes(p, p + n);
}

std::optional<Bytes> Stmt::opt_blob(int col) const {
  if (is_null(col)) return std::nullopt;
  return blob(col);
}

Result<std::unique_ptr<Db>> Db::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const std::string name = file.string();
  // c_str() would end at the NUL and open a different file.
  if (name.find('\0') != std::string::npos) return fail("embedded NUL in database path");
  int rc = sqlite3_open_v2(name.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still return a handle; it owns the message, so the copy comes before the
    // close.
    std::string message = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return fail(std::move(message));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return std::unique_ptr<Db>(new Db(raw));
}

Db::~Db() {
  for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.stmt);
  sqlite3_close_v2(db_);
}

Result<Stmt> Db::prepare(std::string_view sql) {
  auto it = cache_.find(std::string(sql));
  if (it != cache_.end() && !it->second.in_use) {
    it->second.in_use = true;
    return Stmt(*this, it->second.stmt, true);
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  // An entry found here is in use, so a nested query gets an uncached statement that its Stmt
  // finalizes.
  const bool cache = it == cache_.end();
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), cache ? SQLITE_PREPARE_PERSISTENT : 0,
                              &stmt, &tail);
  if (rc != SQLITE_OK) return fail(last_error());
  if (stmt == nullptr) return fail("empty SQL statement");
  if (!cache) return Stmt(*this, stmt, false);
  auto [pos, inserted] = cache_.emplace(std::string(sql), Entry{stmt, true});
  // The pointer survives rehashing, since unordered_map does not move its elements, and entries
  // are not erased.
  by_stmt_[stmt] = &pos->second;
  return Stmt(*this, stmt, true);
}

void Db::release(sqlite3_stmt* stmt) {
  if (auto it = by_stmt_.find(stmt); it != by_stmt_.end()) it->second->in_use = false;
}

Status Db::exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err != nullptr ? err : last_error();
    sqlite3_free(err);
    return fail(std::move(message));
  }
  return {};
}

std::string Db::last_error() const { return sqlite3_errmsg(db_); }
int Db::last_error_code() const { return sqlite3_extended_errcode(db_); }

Result<Transaction> Transaction::begin(Db& db) {
  // Takes the write lock up front; on failure no Transaction exists, so nothing is rolled back.
  QTRY(db.exec("BEGIN IMMEDIATE"));
  return Transaction(db);
}

Transaction::~Transaction() {
  if (db_ != nullptr) (void)db_->exec("ROLLBACK");
}

Status Transaction::commit() {
  Db* db = db_;
  // Cleared first so the destructor does not roll back again; commit() can therefore be called
  // only once.
  db_ = nullptr;
  auto done = db->exec("COMMIT");
  // A COMMIT that fails, for example on a busy database, can leave the transaction open.
  if (!done) (void)db->exec("ROLLBACK");
  return done;
}

}  // namespace quorl::store::sql
