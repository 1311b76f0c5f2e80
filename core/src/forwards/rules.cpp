/*
 * Stores port-forward rules in the forwards table, with each statement tied to the scope's user
 * and profile, so a rule of another scope is neither listed, changed nor deleted. Saving writes
 * the row under the database lock, lets the lock go, then reads the scope's list back to find the
 * result. Listing turns rows into records and fails as a whole on one bad port.
 */
#include "forwards/rules.hpp"

#include <fmt/format.h>

#include "store/clock.hpp"
#include "store/database.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace quorl::forwards {

using store::Scope;
namespace sql = store::sql;
using store::now;

namespace {

using model::ForwardInput;
using model::ForwardRule;

// Refuses instead of truncating: a stored 65536 would become 0 in the cast.
Result<std::uint16_t> port_at(const sql::Stmt& row, int col) {
  auto v = row.int64(col);
  if (v < 0 || v > 65535) return fail(fmt::format("значение {} в столбце {} не помещается в u16", v, col));
  return static_cast<std::uint16_t>(v);
}

}  // namespace

Result<ForwardRule> Rules::save(const Scope& scope, std::optional<std::string_view> rule_id,
                                       const ForwardInput& input) {
  std::string id;
  {
    // The guard ends with this block, before list() takes the lock again.
    auto g = QTRY(db_.lock());
    id = rule_id ? std::string(*rule_id) : QTRY(util::new_id());
    auto label = util::trim(input.label);
    auto bind_addr = util::trim(input.bindAddr);
    auto dest_host = util::trim(input.destHost);
    auto time = now();
    if (label.empty()) return fail("У правила должно быть название");
    if (input.bindPort == 0 || input.destPort == 0) return fail("Порт 0 не бывает");
    if (dest_host.empty()) return fail("Не указан целевой адрес");
    // The update part leaves out created_at, so an existing rule keeps its first time. When the id
    // belongs to another scope, the WHERE makes the update do nothing, without an SQL error.
    auto stmt = QTRY(g.sql().prepare(
        "INSERT INTO forwards (id, user_id, profile_id, host_id, label, bind_addr, bind_port, dest_host, dest_port, "
        "created_at) VALUES (?1, ?2, ?10, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(id) DO UPDATE SET host_id = ?3, "
        "label = ?4, bind_addr = ?5, bind_port = ?6, dest_host = ?7, dest_port = ?8 WHERE user_id = ?2 AND "
        "profile_id = ?10"));
    stmt.bind_all(id, scope.user_id, input.hostId, label, bind_addr, input.bindPort, dest_host, input.destPort, time,
                  scope.profile_id);
    QTRY(stmt.run());
  }
  // The row is looked up within the scope, which is how an id held by another scope comes to
  // light.
  auto rules = QTRY(list(scope));
  for (auto& r : rules)
    if (r.id == id) return std::move(r);
  return fail("Правило не сохранилось");
}

Result<std::vector<ForwardRule>> Rules::list(const Scope& scope) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "SELECT id, host_id, label, bind_addr, bind_port, dest_host, dest_port, created_at FROM forwards WHERE user_id = "
      "?1 AND profile_id = ?2 ORDER BY label COLLATE NOCASE"));
  stmt.bind_all(scope.user_id, scope.profile_id);
  std::vector<ForwardRule> rules;
  while (QTRY(stmt.step())) {
    ForwardRule r;
    r.id = stmt.text(0);
    r.hostId = stmt.text(1);
    r.label = stmt.text(2);
    r.bindAddr = stmt.text(3);
    r.bindPort = QTRY(port_at(stmt, 4));
    r.destHost = stmt.text(5);
    r.destPort = QTRY(port_at(stmt, 6));
    r.createdAt = stmt.text(7);
    rules.push_back(std::move(r));
  }
  return rules;
}

Status Rules::remove(const Scope& scope, std::string_view rule_id) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("DELETE FROM forwards WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, rule_id);
  QTRY(stmt.run());
  // An unknown id and another scope's id give the same error.
  if (stmt.changes() == 0) return fail("Правило не найдено");
  return {};
}

}  // namespace quorl::forwards
