#pragma once
// Accounts (users) and their session tokens, with each account's second factor.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/model.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::store {

class Database;

class Users {
 public:
  explicit Users(Database& db) : db_(db) {}

  // The password hash (Argon2id) is computed outside the database's mutex.
  Result<model::User> create(std::string_view username, std::string_view password);
  Result<model::User> authenticate(std::string_view username, std::string_view password);
  // The client gets the token; the database keeps only its SHA-256.
  Result<std::string> issue_token(std::string_view user_id);
  Result<model::User> by_token(std::string_view token);
  // The user "local" of the desktop app, made on first use and named after the
  // environment's user.
  Result<model::User> ensure_local();
  // Accounts other than the local user.
  Result<std::int64_t> count();
  // The id of the oldest account other than the local user (the one auth.bootstrap made);
  // none while there is none.
  Result<std::optional<std::string>> first_account();
  // (secret, confirmed), or none when the user has no second factor.
  Result<std::optional<std::pair<Secret, bool>>> totp(std::string_view user_id);
  Status confirm_totp(std::string_view user_id);
  // Takes the time step of a one-time code that signs the account in: true when `step`
  // is later than every step taken for it before (and it is kept from now on), false for
  // a step already taken or an older one, or an unknown account. One statement checks and
  // keeps, so of sign-ins racing with one code exactly one gets true.
  Result<bool> spend_code(std::string_view user_id, std::uint64_t step);

 private:
  Database& db_;
};

}  // namespace quorl::store
