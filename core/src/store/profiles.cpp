/*
 * Keeps each user's profiles as rows found by user and profile id, with the token sealed before it
 * reaches the table. Creating and renaming write under the lock, release it and read the profile
 * back through `get`, which searches the result of `list`; so the returned profile has its host
 * count filled in. Removal is the one change that spans several tables and runs in a transaction.
 */
#include "store/profiles.hpp"

#include "store/clock.hpp"
#include "store/database.hpp"
#include "store/groups.hpp"
#include "store/hosts.hpp"
#include "store/scope.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace quorl::store {
namespace {

using model::Profile;
using model::ProfileKind;

constexpr std::string_view kProfileNotFound = "Профиль не найден";
constexpr std::string_view kNoTitle = "У профиля должно быть название";

}  // namespace

// The title is checked and the secret sealed before the lock is taken, so a failure in either
// writes nothing. Without a secret the column stays null, which `token` later reports as having no
// token.
Result<Profile> Profiles::create(std::string_view user_id, ProfileKind kind, std::string_view title,
                                 std::optional<std::string_view> secret) {
  auto trimmed = util::trim(title);
  if (trimmed.empty()) return fail(std::string(kNoTitle));
  auto id = QTRY(util::new_id());
  std::optional<Bytes> sealed;
  if (secret) sealed = QTRY(db_.key().seal(*secret));
  {
    // The block ends the guard before `get`, because `list` takes the lock again.
    auto guard = QTRY(db_.lock());
    auto stmt = QTRY(guard.sql().prepare(
        "INSERT INTO profiles (id, user_id, kind, title, secret, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    stmt.bind_all(id, user_id, model::text(kind), trimmed, sealed, now());
    QTRY(stmt.run());
  }
  return get(user_id, id);
}

Result<std::vector<Profile>> Profiles::list(std::string_view user_id) {
  auto guard = QTRY(db_.lock());
  // The comparison p.id <> 'default' is 0 for the default profile and 1 for the others, which puts
  // it first whatever its creation time. The hosts are counted per profile in a subquery, so a
  // profile without hosts is still listed, with 0.
  auto stmt = QTRY(guard.sql().prepare(
      "SELECT p.id, p.kind, p.title, p.synced_at, (SELECT count(*) FROM hosts h WHERE h.user_id = p.user_id AND "
      "h.profile_id = p.id) FROM profiles p WHERE p.user_id = ?1 ORDER BY p.id <> 'default', p.created_at"));
  stmt.bind_all(user_id);
  std::vector<Profile> profiles;
  while (QTRY(stmt.step())) {
    Profile p;
    p.id = stmt.text(0);
    // A kind that is not recognised reads as Local, so one such row does not hide the user's other
    // profiles.
    p.kind = model::profile_kind_from_text(stmt.text(1)).value_or(ProfileKind::Local);
    p.title = stmt.text(2);
    p.syncedAt = stmt.opt_text(3);
    p.hosts = stmt.int64(4);
    profiles.push_back(std::move(p));
  }
  return profiles;
}

// Goes through the full listing, so it costs a host count for every profile of the user, not just
// this one.
Result<Profile> Profiles::get(std::string_view user_id, std::string_view profile_id) {
  auto profiles = QTRY(list(user_id));
  for (auto& p : profiles)
    if (p.id == profile_id) return std::move(p);
  return fail(std::string(kProfileNotFound));
}

Result<Profile> Profiles::rename(std::string_view user_id, std::string_view profile_id, std::string_view title) {
  auto trimmed = util::trim(title);
  if (trimmed.empty()) return fail(std::string(kNoTitle));
  {
    auto guard = QTRY(db_.lock());
    auto stmt = QTRY(guard.sql().prepare("UPDATE profiles SET title = ?1 WHERE user_id = ?2 AND id = ?3"));
    stmt.bind_all(trimmed, user_id, profile_id);
    QTRY(stmt.run());
    // SQLite counts matched rows even when the new title equals the old one, so 0 means that the
    // profile does not exist.
    if (stmt.changes() == 0) return fail(std::string(kProfileNotFound));
  }
  return get(user_id, profile_id);
}

// The default profile is refused before any row is touched.
Status Profiles::remove(std::string_view user_id, std::string_view profile_id) {
  if (profile_id == kDefaultProfileId) return fail("Локальный профиль удалить нельзя");
  auto scope = Scope::make(user_id, profile_id);
  // All or nothing: a failure part-way leaves the profile whole rather than half-deleted.
  auto found = db_.transaction([&](sql::Db& db) -> Result<bool> {
    // These take the open connection and expect the lock to be held already, so they run inside
    // the transaction without locking again.
    QTRY(Hosts::remove_for_profile(db, scope));
    QTRY(Groups::remove_for_profile(db, scope));
    // The rows of the areas' own tables kept per profile: its forward rules, its
    // remembered transfers and the sync's notes of its deleted hosts.
    for (const char* statement : {"DELETE FROM forwards WHERE user_id = ?1 AND profile_id = ?2",
                                  "DELETE FROM transfers WHERE user_id = ?1 AND profile_id = ?2",
                                  "DELETE FROM sync_deleted WHERE user_id = ?1 AND profile_id = ?2"}) {
      // Each statement gets the same two values, so a table added to the list must use ?1 for the
      // user and ?2 for the profile.
      auto rows = QTRY(db.prepare(statement));
      rows.bind_all(scope.user_id, scope.profile_id);
      QTRY(rows.run());
    }
    // The count read below belongs to this statement alone: it tells whether the profile existed,
    // however many rows went before it.
    auto stmt = QTRY(db.prepare("DELETE FROM profiles WHERE user_id = ?1 AND id = ?2"));
    stmt.bind_all(user_id, profile_id);
    QTRY(stmt.run());
    return stmt.changes() > 0;
  });
  if (!found) return fail(found.error());
  // Rows of this user that still carried the id are gone (committed), as they would be
  // without the transaction; only the missing profile is reported.
  if (!*found) return fail(std::string(kProfileNotFound));
  return {};
}

// Can be called repeatedly: once the row exists the insert is ignored, and a title the user has
// changed stays.
Status Profiles::ensure_default(std::string_view user_id) {
  auto guard = QTRY(db_.lock());
  auto stmt = QTRY(guard.sql().prepare(
      "INSERT OR IGNORE INTO profiles (id, user_id, kind, title, created_at) VALUES (?1, ?2, 'local', "
      "'Локальный компьютер', ?3)"));
  stmt.bind_all(kDefaultProfileId, user_id, now());
  return stmt.run();
}

// An unknown profile changes nothing and is not reported.
Status Profiles::mark_synced(std::string_view user_id, std::string_view profile_id) {
  auto guard = QTRY(db_.lock());
  auto stmt = QTRY(guard.sql().prepare("UPDATE profiles SET synced_at = ?1 WHERE user_id = ?2 AND id = ?3"));
  stmt.bind_all(now(), user_id, profile_id);
  return stmt.run();
}

// A missing profile and one without a secret give the same error. The sealed bytes are copied out
// under the lock and opened after it is released.
Result<Secret> Profiles::token(std::string_view user_id, std::string_view profile_id) {
  Bytes sealed;
  {
    auto guard = QTRY(db_.lock());
    auto stmt = QTRY(guard.sql().prepare("SELECT secret FROM profiles WHERE user_id = ?1 AND id = ?2"));
    stmt.bind_all(user_id, profile_id);
    if (!QTRY(stmt.step()) || stmt.is_null(0)) return fail("У этого профиля нет токена");
    sealed = stmt.blob(0);
  }
  return db_.key().open(sealed);
}

}  // namespace quorl::store
