// Users and session tokens.
#include <sodium.h>

#include <cstdlib>

#include "crypto/password.hpp"
#include "crypto/random.hpp"
#include "crypto/totp.hpp"
#include "store/clock.hpp"
#include "store/database.hpp"
#include "store/scope.hpp"
#include "store/users.hpp"
#include "util/hex.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::store {
namespace {

using model::User;

constexpr std::string_view kBadLogin = "Неверное имя пользователя или пароль";

// Tokens are kept as their SHA-256 so that a copy of the database signs nobody in.
std::string token_digest(std::string_view token) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return util::encode_hex(ByteView(digest, sizeof digest));
}

User user_from(const sql::Stmt& row) { return User{row.text(0), row.text(1), row.text(2)}; }

// The environment's name for the local user: USERNAME, else USER, trimmed; "local"
// when neither gives anything. A value that is not UTF-8 counts as not set.
std::string local_user_name() {
  auto usable = [](const char* name) -> const char* {
    const char* value = std::getenv(name);
    return value != nullptr && util::is_utf8(value) ? value : nullptr;
  };
  const char* value = usable("USERNAME");
  if (value == nullptr) value = usable("USER");
  if (value == nullptr) return std::string(kLocalUserId);
  auto trimmed = util::trim(value);
  if (trimmed.empty()) return std::string(kLocalUserId);
  return std::string(trimmed);
}

}  // namespace

Result<User> Users::create(std::string_view username, std::string_view password) {
  auto record = QTRY(crypto::hash_password(password));
  Secret totp_secret(QTRY(crypto::totp::secret()));
  auto sealed = QTRY(db_.key().seal(totp_secret.view()));
  auto id = QTRY(util::new_id());
  auto created = now();

  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "INSERT INTO users (id, username, salt, hash, created_at, totp)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  stmt.bind_all(id, username, record.salt, record.hash, created, sealed);
  if (auto done = stmt.run(); !done) {
    if (stmt.constraint_failed()) return fail("Пользователь с таким именем уже есть");
    return fail(done.error());
  }
  return User{id, std::string(username), created};
}

Result<User> Users::authenticate(std::string_view username, std::string_view password) {
  User user;
  Bytes salt, hash;
  bool found = true;
  {
    auto g = QTRY(db_.lock());
    auto stmt = QTRY(g.sql().prepare("SELECT id, username, salt, hash, created_at FROM users WHERE username = ?1"));
    stmt.bind_all(username);
    if (!QTRY(stmt.step())) {
      found = false;
    } else {
      user = User{stmt.text(0), stmt.text(1), stmt.text(4)};
      salt = stmt.blob(2);
      hash = stmt.blob(3);
    }
  }
  if (!found) {
    // An unknown name costs the same hash as a known one, so the time of the answer does
    // not tell which names exist.
    static const auto decoy = crypto::hash_password("decoy");
    if (decoy) (void)crypto::verify_password(password, decoy->salt, decoy->hash);
    return fail(Error(std::string(kBadLogin), Errc::WrongSecret));
  }
  // The slow hash runs without the mutex so other store users do not wait for it.
  auto ok = crypto::verify_password(password, salt, hash);
  if (!ok || !*ok) return fail(Error(std::string(kBadLogin), Errc::WrongSecret));
  return user;
}

Result<std::string> Users::issue_token(std::string_view user_id) {
  auto token = QTRY(crypto::random_token());
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("INSERT INTO tokens (token, user_id, created_at) VALUES (?1, ?2, ?3)"));
  stmt.bind_all(token_digest(token), user_id, now());
  QTRY(stmt.run());
  return token;
}

Result<User> Users::by_token(std::string_view token) {
  auto digest = token_digest(token);
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "SELECT u.id, u.username, u.created_at FROM tokens t JOIN users u ON u.id = t.user_id WHERE t.token = ?1"));
  stmt.bind_all(digest);
  if (!QTRY(stmt.step())) return fail("Сессия истекла, войдите заново");
  return user_from(stmt);
}

Result<User> Users::ensure_local() {
  auto find = [](sql::Db& db) -> Result<std::optional<User>> {
    auto stmt = QTRY(db.prepare("SELECT id, username, created_at FROM users WHERE id = ?1"));
    stmt.bind_all(kLocalUserId);
    if (!QTRY(stmt.step())) return std::nullopt;
    return user_from(stmt);
  };
  {
    auto g = QTRY(db_.lock());
    if (auto found = QTRY(find(g.sql()))) return *found;
  }
  // A throw-away password nobody knows: the local user never signs in by password.
  // Hashed outside the mutex; whoever inserts first wins and the other reads that row.
  auto name = local_user_name();
  Secret throwaway(QTRY(crypto::random_token()));
  auto record = QTRY(crypto::hash_password(throwaway.view()));
  auto g = QTRY(db_.lock());
  if (auto found = QTRY(find(g.sql()))) return *found;
  auto created = now();
  auto stmt =
      QTRY(g.sql().prepare("INSERT INTO users (id, username, salt, hash, created_at) VALUES (?1, ?2, ?3, ?4, ?5)"));
  stmt.bind_all(kLocalUserId, name, record.salt, record.hash, created);
  QTRY(stmt.run());
  return User{std::string(kLocalUserId), name, created};
}

Result<std::int64_t> Users::count() {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("SELECT count(*) FROM users WHERE id <> ?1"));
  stmt.bind_all(kLocalUserId);
  QTRY(stmt.step());
  return stmt.int64(0);
}

Result<std::optional<std::string>> Users::first_account() {
  auto g = QTRY(db_.lock());
  // Row ids grow with each account made, so the smallest is the first.
  auto stmt = QTRY(g.sql().prepare("SELECT id FROM users WHERE id <> ?1 ORDER BY rowid LIMIT 1"));
  stmt.bind_all(kLocalUserId);
  if (!QTRY(stmt.step())) return std::nullopt;
  return std::make_optional(stmt.text(0));
}

Result<std::optional<std::pair<Secret, bool>>> Users::totp(std::string_view user_id) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("SELECT totp, totp_ready FROM users WHERE id = ?1"));
  stmt.bind_all(user_id);
  if (!QTRY(stmt.step())) return std::nullopt;
  if (stmt.is_null(0)) return std::nullopt;
  auto secret = QTRY(db_.key().open(stmt.blob(0)));
  return std::make_optional(std::make_pair(std::move(secret), stmt.int64(1) != 0));
}

Status Users::confirm_totp(std::string_view user_id) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("UPDATE users SET totp_ready = 1 WHERE id = ?1"));
  stmt.bind_all(user_id);
  return stmt.run();
}

Result<bool> Users::spend_code(std::string_view user_id, std::uint64_t step) {
  // Steps count 30-second periods since 1970; one past SQLite's integers is no real code.
  if (step > static_cast<std::uint64_t>(INT64_MAX)) return false;
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("UPDATE users SET totp_step = ?2 WHERE id = ?1 AND totp_step < ?2"));
  stmt.bind_all(user_id, static_cast<std::int64_t>(step));
  QTRY(stmt.run());
  return stmt.changes() == 1;
}

}  // namespace quorl::store
