// Host groups and profiles.
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace quorl::store {
namespace {

constexpr std::string_view kProfileNotFound = "Профиль не найден";
constexpr std::string_view kNoTitle = "У профиля должно быть название";

bool is_hex_color(std::string_view c) {
  if (c.size() != 7 || c[0] != '#') return false;
  for (char ch : c.substr(1)) {
    bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

Result<HostGroup> Store::save_group(const Scope& scope, const HostGroup& group) {
  HostGroup g{std::string(util::trim(group.name)), std::string(util::trim(group.icon)),
              std::string(util::trim(group.color))};
  if (g.name.empty()) return fail("У группы должно быть название");
  if (g.icon.empty()) return fail("Не выбран значок");
  if (!is_hex_color(g.color)) return fail("Цвет задаётся как #rrggbb");
  auto guard = QTRY(lock());
  auto stmt = QTRY(guard.db().prepare(
      "INSERT INTO host_groups (user_id, profile_id, name, icon, color) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(user_id, profile_id, name) DO UPDATE SET icon = ?4, color = ?5"));
  stmt.bind_all(scope.user_id, scope.profile_id, g.name, g.icon, g.color);
  QTRY(stmt.run());
  return g;
}

Result<std::vector<HostGroup>> Store::list_groups(const Scope& scope) {
  auto guard = QTRY(lock());
  auto stmt = QTRY(guard.db().prepare(
      "SELECT name, icon, color FROM host_groups WHERE user_id = ?1 AND profile_id = ?2 ORDER BY name COLLATE NOCASE"));
  stmt.bind_all(scope.user_id, scope.profile_id);
  std::vector<HostGroup> groups;
  while (QTRY(stmt.step())) groups.push_back(HostGroup{stmt.text(0), stmt.text(1), stmt.text(2)});
  return groups;
}

Status Store::delete_group(const Scope& scope, std::string_view name) {
  auto trimmed = util::trim(name);
  auto guard = QTRY(lock());
  auto stmt =
      QTRY(guard.db().prepare("DELETE FROM host_groups WHERE user_id = ?1 AND profile_id = ?2 AND name = ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, trimmed);
  return stmt.run();
}

Result<Profile> Store::create_profile(std::string_view user_id, ProfileKind kind, std::string_view title,
                                      std::optional<std::string_view> secret) {
  auto trimmed = util::trim(title);
  if (trimmed.empty()) return fail(std::string(kNoTitle));
  auto id = QTRY(util::new_id());
  std::optional<Bytes> sealed;
  if (secret) sealed = QTRY(key_.seal(*secret));
  {
    auto guard = QTRY(lock());
    auto stmt = QTRY(guard.db().prepare(
        "INSERT INTO profiles (id, user_id, kind, title, secret, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
    stmt.bind_all(id, user_id, model::text(kind), trimmed, sealed, now());
    QTRY(stmt.run());
  }
  return get_profile(user_id, id);
}

Result<std::vector<Profile>> Store::list_profiles(std::string_view user_id) {
  auto guard = QTRY(lock());
  auto stmt = QTRY(guard.db().prepare(
      "SELECT p.id, p.kind, p.title, p.synced_at, (SELECT count(*) FROM hosts h WHERE h.user_id = p.user_id AND "
      "h.profile_id = p.id) FROM profiles p WHERE p.user_id = ?1 ORDER BY p.id <> 'default', p.created_at"));
  stmt.bind_all(user_id);
  std::vector<Profile> profiles;
  while (QTRY(stmt.step())) {
    Profile p;
    p.id = stmt.text(0);
    p.kind = model::profile_kind_from_text(stmt.text(1)).value_or(ProfileKind::Local);
    p.title = stmt.text(2);
    p.syncedAt = stmt.opt_text(3);
    p.hosts = stmt.int64(4);
    profiles.push_back(std::move(p));
  }
  return profiles;
}

Result<Profile> Store::get_profile(std::string_view user_id, std::string_view profile_id) {
  auto profiles = QTRY(list_profiles(user_id));
  for (auto& p : profiles)
    if (p.id == profile_id) return std::move(p);
  return fail(std::string(kProfileNotFound));
}

Result<Profile> Store::rename_profile(std::string_view user_id, std::string_view profile_id, std::string_view title) {
  auto trimmed = util::trim(title);
  if (trimmed.empty()) return fail(std::string(kNoTitle));
  {
    auto guard = QTRY(lock());
    auto stmt = QTRY(guard.db().prepare("UPDATE profiles SET title = ?1 WHERE user_id = ?2 AND id = ?3"));
    stmt.bind_all(trimmed, user_id, profile_id);
    QTRY(stmt.run());
    if (stmt.changes() == 0) return fail(std::string(kProfileNotFound));
  }
  return get_profile(user_id, profile_id);
}

Status Store::delete_profile(std::string_view user_id, std::string_view profile_id) {
  if (profile_id == kDefaultProfileId) return fail("Локальный профиль удалить нельзя");
  auto guard = QTRY(lock());
  auto& db = guard.db();
  // All or nothing: a failure part-way leaves the profile whole rather than half-deleted.
  auto tx = QTRY(sql::Transaction::begin(db));
  std::vector<std::string> host_ids;
  {
    auto stmt = QTRY(db.prepare("SELECT id FROM hosts WHERE user_id = ?1 AND profile_id = ?2"));
    stmt.bind_all(user_id, profile_id);
    while (QTRY(stmt.step())) host_ids.push_back(stmt.text(0));
  }
  for (const auto& id : host_ids) QTRY(delete_host_rows(db, id));
  for (const char* text : {"DELETE FROM hosts WHERE user_id = ?1 AND profile_id = ?2",
                           "DELETE FROM host_groups WHERE user_id = ?1 AND profile_id = ?2",
                           "DELETE FROM forwards WHERE user_id = ?1 AND profile_id = ?2",
                           "DELETE FROM transfers WHERE user_id = ?1 AND profile_id = ?2"}) {
    auto stmt = QTRY(db.prepare(text));
    stmt.bind_all(user_id, profile_id);
    QTRY(stmt.run());
  }
  auto stmt = QTRY(db.prepare("DELETE FROM profiles WHERE user_id = ?1 AND id = ?2"));
  stmt.bind_all(user_id, profile_id);
  QTRY(stmt.run());
  if (stmt.changes() == 0) {
    // Rows of this user that still carried the id are gone, as they would be without
    // the transaction; only the missing profile is reported.
    QTRY(tx.commit());
    return fail(std::string(kProfileNotFound));
  }
  return tx.commit();
}

Status Store::ensure_default_profile(std::string_view user_id) {
  auto guard = QTRY(lock());
  auto stmt = QTRY(guard.db().prepare(
      "INSERT OR IGNORE INTO profiles (id, user_id, kind, title, created_at) VALUES (?1, ?2, 'local', "
      "'Локальный компьютер', ?3)"));
  stmt.bind_all(kDefaultProfileId, user_id, now());
  return stmt.run();
}

Status Store::mark_synced(std::string_view user_id, std::string_view profile_id) {
  auto guard = QTRY(lock());
  auto stmt = QTRY(guard.db().prepare("UPDATE profiles SET synced_at = ?1 WHERE user_id = ?2 AND id = ?3"));
  stmt.bind_all(now(), user_id, profile_id);
  return stmt.run();
}

Result<Secret> Store::profile_token(std::string_view user_id, std::string_view profile_id) {
  Bytes sealed;
  {
    auto guard = QTRY(lock());
    auto stmt = QTRY(guard.db().prepare("SELECT secret FROM profiles WHERE user_id = ?1 AND id = ?2"));
    stmt.bind_all(user_id, profile_id);
    if (!QTRY(stmt.step()) || stmt.is_null(0)) return fail("У этого профиля нет токена");
    sealed = stmt.blob(0);
  }
  return key_.open(sealed);
}

}  // namespace quorl::store
