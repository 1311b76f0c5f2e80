/*
 * Keeps each profile's host groups as rows found by user, profile and name. Input is trimmed and
 * checked before the database lock is taken, so a bad group fails without touching the store. The
 * methods take the lock themselves, except the profile clean-up, which works on a connection its
 * caller has already locked.
 */
#include "store/groups.hpp"

#include "store/database.hpp"
#include "util/text.hpp"

namespace quorl::store {
namespace {

using model::HostGroup;

// Exactly seven characters, # and six hex digits in either case: #1a2B3c passes, #fff does not.
bool is_hex_color(std::string_view c) {
  if (c.size() != 7 || c[0] != '#') return false;
  for (char ch : c.substr(1)) {
    bool hex = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

Result<HostGroup> Groups::save(const Scope& scope, const HostGroup& group) {
  HostGroup g{std::string(util::trim(group.name)), std::string(util::trim(group.icon)),
              std::string(util::trim(group.color))};
  if (g.name.empty()) return fail("У группы должно быть название");
  if (g.icon.empty()) return fail("Не выбран значок");
  if (!is_hex_color(g.color)) return fail("Цвет задаётся как #rrggbb");
  auto guard = QTRY(db_.lock());
  // The conflict clause needs a unique index over user, profile and name; it makes saving a known
  // name change its icon and colour in place.
  auto stmt = QTRY(guard.sql().prepare(
      "INSERT INTO host_groups (user_id, profile_id, name, icon, color) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(user_id, profile_id, name) DO UPDATE SET icon = ?4, color = ?5"));
  stmt.bind_all(scope.user_id, scope.profile_id, g.name, g.icon, g.color);
  QTRY(stmt.run());
  return g;
}

Result<std::vector<HostGroup>> Groups::list(const Scope& scope) {
  auto guard = QTRY(db_.lock());
  auto stmt = QTRY(guard.sql().prepare(
      "SELECT name, icon, color FROM host_groups WHERE user_id = ?1 AND profile_id = ?2 ORDER BY name COLLATE NOCASE"));
  stmt.bind_all(scope.user_id, scope.profile_id);
  std::vector<HostGroup> groups;
  while (QTRY(stmt.step())) groups.push_back(HostGroup{stmt.text(0), stmt.text(1), stmt.text(2)});
  return groups;
}

Status Groups::remove(const Scope& scope, std::string_view name) {
  // Trimmed as in save, or a name given with outer spaces would miss its row.
  auto trimmed = util::trim(name);
  auto guard = QTRY(db_.lock());
  auto stmt =
      QTRY(guard.sql().prepare("DELETE FROM host_groups WHERE user_id = ?1 AND profile_id = ?2 AND name = ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, trimmed);
  return stmt.run();
}

Status Groups::remove_for_profile(sql::Db& db, const Scope& scope) {
  auto stmt = QTRY(db.prepare("DELETE FROM host_groups WHERE user_id = ?1 AND profile_id = ?2"));
  stmt.bind_all(scope.user_id, scope.profile_id);
  return stmt.run();
}

}  // namespace quorl::store
