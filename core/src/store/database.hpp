#pragma once
// The one application database: the SQLite connection (quorl.db) with its statement
// cache behind one mutex, the installation's master key that seals every stored secret,
// and the data folder. Each family of tables has a repository (a small class holding a
// reference to this) in store/ or in its area's own folder; repositories reach the
// connection only through `lock()` or `transaction()`.
//
// Every operation is synchronous; it holds the mutex for its database work and never
// waits on anything else while holding it (slow hashing and the like run before or
// after).
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "crypto/master_key.hpp"
#include "store/sqlite.hpp"
#include "util/error.hpp"

namespace quorl::store {

class Database {
 public:
  // Creates the folder (mode 0700) and its missing parents, loads or creates master.key,
  // opens quorl.db and brings its schema up to date.
  // Errors: "не создаётся каталог {}" (cause: the system error), the key's errors,
  // SQLite's message.
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& data_dir);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const crypto::MasterKey& key() const { return key_; }

  // The mutex held for one operation. An exception escaping while it is held marks the
  // database poisoned: the connection may be mid-statement, so nobody uses it again.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
    }
    sql::Db& sql() const { return *owner_->db_; }

   private:
    friend class Database;
    explicit Guard(Database& owner) : owner_(&owner), lock_(owner.mutex_), unwinding_(std::uncaught_exceptions()) {}
    Database* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  // Takes the mutex; fails with "хранилище отравлено паникой" when an earlier operation
  // left the connection mid-way by an exception.
  Result<Guard> lock();

  // Runs `work(sql::Db&)` under the mutex inside one transaction: committed when the
  // work succeeds, rolled back when it fails, so rows of several families change
  // together or not at all. `work` returns a Result.
  template <class F>
  auto transaction(F&& work) -> std::invoke_result_t<F&, sql::Db&>;

 private:
  Database(std::filesystem::path data_dir, std::unique_ptr<sql::Db> db, crypto::MasterKey key);

  std::filesystem::path data_dir_;
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  std::unique_ptr<sql::Db> db_;
  crypto::MasterKey key_;
};

template <class F>
auto Database::transaction(F&& work) -> std::invoke_result_t<F&, sql::Db&> {
  auto guard = QTRY(lock());
  auto tx = QTRY(sql::Transaction::begin(guard.sql()));
  auto done = std::invoke(work, guard.sql());
  if (done) QTRY(tx.commit());
  return done;
}

}  // namespace quorl::store
