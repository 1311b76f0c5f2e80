#pragma once
// Per-user keys (the app_state table): plain texts, and texts sealed with the master
// key (stored as base64 of the sealed bytes). The settings repositories (start folders,
// sync, assistant, proxy shop) and the engine's own keys live on it.
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::store {

class Database;
namespace sql {
class Db;
}

class State {
 public:
  explicit State(Database& db) : db_(db) {}

  Result<std::optional<std::string>> get(std::string_view user_id, std::string_view key);
  Status set(std::string_view user_id, std::string_view key, std::string_view value);
  Status clear(std::string_view user_id, std::string_view key);

  // A sealed key's plain text, or none when the key is not set.
  // Errors: "данные не в base64", the master key's errors.
  Result<std::optional<Secret>> get_sealed(std::string_view user_id, std::string_view key);
  Status set_sealed(std::string_view user_id, std::string_view key, std::string_view plain);

  // The stored form of a sealed value, and back; for read-modify-write under one hold
  // of the mutex.
  Result<std::string> seal(std::string_view plain) const;
  Result<Secret> unseal(std::string_view stored) const;

  // With the database's mutex held.
  static Result<std::optional<std::string>> read(sql::Db& db, std::string_view user_id, std::string_view key);
  static Status write(sql::Db& db, std::string_view user_id, std::string_view key, std::string_view value);

 private:
  Database& db_;
};

}  // namespace quorl::store
