// Visited places, remembered transfers and port-forward rules.
#include <fmt/format.h>

#include "store/record_text.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace quorl::store {
namespace {

// The local side is stored as kLocalHostId rather than NULL: SQLite treats NULLs in a unique key
// as distinct, so the upsert in note_transfer would never find an earlier transfer with a local
// side.
std::optional<std::string> side_host(std::string stored) {
  if (stored == kLocalHostId) return std::nullopt;
  return stored;
}

// Reads by position, so the SELECTs in note_transfer and list_transfers must keep this column
// order. Names that cannot be read become an empty list, so one bad row does not fail a whole
// listing.
Transfer transfer_from_row(const sql::Stmt& row) {
  Transfer t;
  t.id = row.text(0);
  t.fromHostId = side_host(row.text(1));
  t.fromPath = row.text(2);
  t.toHostId = side_host(row.text(3));
  t.toPath = row.text(4);
  t.names = record_text::read_text_list(row.text(5)).value_or(std::vector<std::string>{});
  t.hits = row.int64(6);
  t.at = row.text(7);
  return t;
}

// The range is checked before narrowing: a stored 65536 would otherwise turn into port 0
// unnoticed.
Result<std::uint16_t> port_at(const sql::Stmt& row, int col) {
  auto v = row.int64(col);
  if (v < 0 || v > 65535) return fail(fmt::format("значение {} в столбце {} не помещается в u16", v, col));
  return static_cast<std::uint16_t>(v);
}

}  // namespace

// Trimming only decides whether the path is blank; the path itself is stored as given, so two
// spellings that differ in outer spaces are two places. The upsert and the clean-up share one
// lock.
Status Store::visit_place(std::string_view user_id, std::string_view host_id, std::string_view path) {
  if (util::trim(path).empty()) return {};
  auto g = QTRY(lock());
  auto time = now();
  {
    // A first visit stores hits = 1; a third visit to the same path leaves one row with hits = 3
    // and the time of the last visit.
    auto stmt = QTRY(g.db().prepare(
        "INSERT INTO places (user_id, host_id, path, hits, at) VALUES (?1, ?2, ?3, 1, ?4) ON CONFLICT(user_id, "
        "host_id, path) DO UPDATE SET hits = hits + 1, at = ?4"));
    stmt.bind_all(user_id, host_id, path, time);
    QTRY(stmt.run());
  }
  // Ranks this user's places on this host as list_places does and deletes what falls past
  // kPlacesKept. The two orders should change together, or rows a listing shows near the top could
  // be the ones dropped.
  auto trim = QTRY(g.db().prepare(
      "DELETE FROM places WHERE user_id = ?1 AND host_id = ?2 AND path NOT IN (SELECT path FROM places WHERE user_id "
      "= ?1 AND host_id = ?2 ORDER BY hits DESC, at DESC LIMIT ?3)"));
  trim.bind_all(user_id, host_id, kPlacesKept);
  return trim.run();
}

// `limit` goes to SQLite as it is: 0 gives no rows, a negative number gives all of them.
Result<std::vector<Place>> Store::list_places(std::string_view user_id, std::string_view host_id,
                                              std::int64_t limit) {
  auto g = QTRY(lock());
  auto stmt = QTRY(g.db().prepare(
      "SELECT path, hits, at FROM places WHERE user_id = ?1 AND host_id = ?2 ORDER BY hits DESC, at DESC LIMIT ?3"));
  stmt.bind_all(user_id, host_id, limit);
  std::vector<Place> places;
  while (QTRY(stmt.step())) places.push_back(Place{stmt.text(0), stmt.int64(1), stmt.text(2)});
  return places;
}

// Forgetting a place that is not there succeeds too, since the number of deleted rows is not
// looked at.
Status Store::forget_place(std::string_view user_id, std::string_view host_id, std::string_view path) {
  auto g = QTRY(lock());
  auto stmt = QTRY(g.db().prepare("DELETE FROM places WHERE user_id = ?1 AND host_id = ?2 AND path = ?3"));
  stmt.bind_all(user_id, host_id, path);
  return stmt.run();
}

// Counts a repeat of the same move instead of adding a row, then returns the row as stored. The
// names are compared as one text, so ["a","b"] and ["b","a"] between the same folders are two
// transfers.
Result<Transfer> Store::note_transfer(const Scope& scope, const TransferMove& move) {
  std::string from = move.fromHostId.value_or(std::string(kLocalHostId));
  std::string to = move.toHostId.value_or(std::string(kLocalHostId));
  auto names = record_text::write_text_list(move.names);
  auto time = now();
  auto g = QTRY(lock());
  auto id = QTRY(util::new_id());
  {
    // The new id is used only by an insert; on a conflict the row keeps the id it had. bind_all
    // fills the parameters in argument order, which is why the profile, passed last, is ?9
    // although it stands third among the columns.
    auto stmt = QTRY(g.db().prepare(
        "INSERT INTO transfers (id, user_id, profile_id, from_host_id, from_path, to_host_id, to_path, names, hits, "
        "at) VALUES (?1, ?2, ?9, ?3, ?4, ?5, ?6, ?7, 1, ?8) ON CONFLICT(user_id, profile_id, from_host_id, from_path, "
        "to_host_id, to_path, names) DO UPDATE SET hits = hits + 1, at = ?8"));
    stmt.bind_all(id, scope.user_id, from, move.fromPath, to, move.toPath, names, time, scope.profile_id);
    QTRY(stmt.run());
  }
  {
    // Only the time counts here, not the hits: a transfer repeated many times still goes once
    // kTransfersKept newer ones exist in the profile.
    auto trim = QTRY(g.db().prepare(
        "DELETE FROM transfers WHERE user_id = ?1 AND profile_id = ?2 AND id NOT IN (SELECT id FROM transfers WHERE "
        "user_id = ?1 AND profile_id = ?2 ORDER BY at DESC LIMIT ?3)"));
    trim.bind_all(scope.user_id, scope.profile_id, kTransfersKept);
    QTRY(trim.run());
  }
  // Looked up by the whole key rather than by `id`, which does not exist in the table when the
  // insert became an update.
  auto stmt = QTRY(g.db().prepare(
      "SELECT id, from_host_id, from_path, to_host_id, to_path, names, hits, at FROM transfers WHERE user_id = ?1 AND "
      "profile_id = ?7 AND from_host_id = ?2 AND from_path = ?3 AND to_host_id = ?4 AND to_path = ?5 AND names = ?6"));
  stmt.bind_all(scope.user_id, from, move.fromPath, to, move.toPath, names, scope.profile_id);
  // The clean-up above may have taken the row itself, when kTransfersKept others carry a later
  // time.
  if (!QTRY(stmt.step())) return fail("Перенос не сохранился");
  return transfer_from_row(stmt);
}

Result<std::vector<Transfer>> Store::list_transfers(const Scope& scope, std::int64_t limit) {
  auto g = QTRY(lock());
  auto stmt = QTRY(g.db().prepare(
      "SELECT id, from_host_id, from_path, to_host_id, to_path, names, hits, at FROM transfers WHERE user_id = ?1 AND "
      "profile_id = ?2 ORDER BY at DESC LIMIT ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, limit);
  std::vector<Transfer> transfers;
  while (QTRY(stmt.step())) transfers.push_back(transfer_from_row(stmt));
  return transfers;
}

// The scope is part of the match, so the id of another profile's transfer deletes nothing, and
// that still counts as success.
Status Store::forget_transfer(const Scope& scope, std::string_view transfer_id) {
  auto g = QTRY(lock());
  auto stmt = QTRY(g.db().prepare("DELETE FROM transfers WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, transfer_id);
  return stmt.run();
}

// Without `rule_id` makes a new rule; with one overwrites that rule, or inserts it under the given
// id when no row has it. The returned rule is read back from the table, so it carries the trimmed
// texts and the stored creation time.
Result<ForwardRule> Store::save_forward(const Scope& scope, std::optional<std::string_view> rule_id,
                                        const ForwardInput& input) {
  // Declared outside the block because it is needed after the lock is released; list_forwards
  // below takes the lock itself.
  std::string id;
  {
    auto g = QTRY(lock());
    id = rule_id ? std::string(*rule_id) : QTRY(util::new_id());
    auto label = util::trim(input.label);
    auto bind_addr = util::trim(input.bindAddr);
    auto dest_host = util::trim(input.destHost);
    auto time = now();
    // Checked before anything is written, so a refused input leaves an existing rule as it was.
    // The bind address may be empty and is stored that way.
    if (label.empty()) return fail("У правила должно быть название");
    if (input.bindPort == 0 || input.destPort == 0) return fail("Порт 0 не бывает");
    if (dest_host.empty()) return fail("Не указан целевой адрес");
    // created_at is absent from the update, so an edited rule keeps its first time. The WHERE
    // leaves a rule of another user or profile untouched when the id is already taken there; the
    // statement then succeeds without a change, and the search below reports the failure.
    auto stmt = QTRY(g.db().prepare(
        "INSERT INTO forwards (id, user_id, profile_id, host_id, label, bind_addr, bind_port, dest_host, dest_port, "
        "created_at) VALUES (?1, ?2, ?10, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(id) DO UPDATE SET host_id = ?3, "
        "label = ?4, bind_addr = ?5, bind_port = ?6, dest_host = ?7, dest_port = ?8 WHERE user_id = ?2 AND "
        "profile_id = ?10"));
    stmt.bind_all(id, scope.user_id, input.hostId, label, bind_addr, input.bindPort, dest_host, input.destPort, time,
                  scope.profile_id);
    QTRY(stmt.run());
  }
  auto rules = QTRY(list_forwards(scope));
  for (auto& r : rules)
    if (r.id == id) return std::move(r);
  return fail("Правило не сохранилось");
}

// One port outside 0 to 65535 fails the whole listing, and with it save_forward, which reads its
// result through here.
Result<std::vector<ForwardRule>> Store::list_forwards(const Scope& scope) {
  auto g = QTRY(lock());
  auto stmt = QTRY(g.db().prepare(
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

// Unlike the other deletions here, a missing rule is an error; a rule of another user or profile
// counts as missing.
Status Store::delete_forward(const Scope& scope, std::string_view rule_id) {
  auto g = QTRY(lock());
  auto stmt = QTRY(g.db().prepare("DELETE FROM forwards WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, rule_id);
  QTRY(stmt.run());
  if (stmt.changes() == 0) return fail("Правило не найдено");
  return {};
}

}  // namespace quorl::store
