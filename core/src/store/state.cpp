/*
 * Keeps per-user values as rows of app_state. The static read and write expect the mutex to be
 * held already, while get, set and clear take it themselves and suit single operations. Sealed
 * values pass through the same get and set, encrypted and base64-encoded on the way in and
 * reversed on the way out.
 */
#include "store/state.hpp"

#include "store/database.hpp"
#include "util/base64.hpp"

namespace quorl::store {

Result<std::optional<std::string>> State::read(sql::Db& db, std::string_view user_id, std::string_view key) {
  auto stmt = QTRY(db.prepare("SELECT value FROM app_state WHERE user_id = ?1 AND key = ?2"));
  stmt.bind_all(user_id, key);
  if (!QTRY(stmt.step())) return std::nullopt;
  return stmt.text(0);
}

Status State::write(sql::Db& db, std::string_view user_id, std::string_view key, std::string_view value) {
  // One upsert covers both a new and an existing key, so callers need not look first.
  auto stmt = QTRY(db.prepare(
      "INSERT INTO app_state (user_id, key, value) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(user_id, key) DO UPDATE SET value = excluded.value"));
  stmt.bind_all(user_id, key, value);
  return stmt.run();
}

Result<std::optional<std::string>> State::get(std::string_view user_id, std::string_view key) {
  auto g = QTRY(db_.lock());
  return read(g.sql(), user_id, key);
}

Status State::set(std::string_view user_id, std::string_view key, std::string_view value) {
  auto g = QTRY(db_.lock());
  return write(g.sql(), user_id, key, value);
}

Status State::clear(std::string_view user_id, std::string_view key) {
  // Declared before stmt, so the statement goes back to the cache while the mutex is still held.
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("DELETE FROM app_state WHERE user_id = ?1 AND key = ?2"));
  stmt.bind_all(user_id, key);
  return stmt.run();
}

Result<std::string> State::seal(std::string_view plain) const {
  auto sealed = QTRY(db_.key().seal(plain));
  return util::encode_base64(sealed);
}

Result<Secret> State::unseal(std::string_view stored) const {
  auto bytes = QTRY(util::decode_base64(stored));
  return db_.key().open(bytes);
}

Result<std::optional<Secret>> State::get_sealed(std::string_view user_id, std::string_view key) {
  auto stored = QTRY(get(user_id, key));
  // A key that is not set is no error; a stored value that cannot be unsealed is.
  if (!stored) return std::nullopt;
  return QTRY(unseal(*stored));
}

Status State::set_sealed(std::string_view user_id, std::string_view key, std::string_view plain) {
  auto stored = QTRY(seal(plain));
  return set(user_id, key, stored);
}

}  // namespace quorl::store
