/*
 * Remembers file moves per user and profile, one row for each distinct combination of source,
 * target and names. Noting a move inserts its row or raises its count, trims the profile to the
 * most recently used rows and reads the row back, all under one lock. A missing host id means the
 * local host and is translated to a fixed text on writing and back to nothing on reading.
 */
#include "memory/transfers.hpp"

#include "store/clock.hpp"
#include "store/database.hpp"
#include "store/record_text.hpp"
#include "util/ids.hpp"

namespace quorl::memory {

using store::Scope;
namespace sql = store::sql;
namespace record_text = store::record_text;
using store::kLocalHostId;
using store::now;

namespace {

using model::Transfer;
using model::TransferMove;

// Undoes the substitution made in note(), so callers never see the local host's stored id.
std::optional<std::string> side_host(std::string stored) {
  if (stored == kLocalHostId) return std::nullopt;
  return stored;
}

// Reads columns by position, so the SELECTs in note() and list() must keep the same column order.
Transfer transfer_from_row(const sql::Stmt& row) {
  Transfer t;
  t.id = row.text(0);
  t.fromHostId = side_host(row.text(1));
  t.fromPath = row.text(2);
  t.toHostId = side_host(row.text(3));
  t.toPath = row.text(4);
  // A names list that cannot be read becomes empty instead of failing the whole row.
  t.names = record_text::read_text_list(row.text(5)).value_or(std::vector<std::string>{});
  t.hits = row.int64(6);
  t.at = row.text(7);
  return t;
}

}  // namespace

Result<Transfer> Transfers::note(const Scope& scope, const TransferMove& move) {
  // The local host needs a real value: SQL unique keys treat NULLs as distinct, so with NULL a
  // repeated local move would add a row each time instead of raising hits.
  std::string from = move.fromHostId.value_or(std::string(kLocalHostId));
  std::string to = move.toHostId.value_or(std::string(kLocalHostId));
  auto names = record_text::write_text_list(move.names);
  auto time = now();
  auto g = QTRY(db_.lock());
  // Used only when the move is new; on a conflict the existing row keeps its old id.
  auto id = QTRY(util::new_id());
  {
    auto stmt = QTRY(g.sql().prepare(
        "INSERT INTO transfers (id, user_id, profile_id, from_host_id, from_path, to_host_id, to_path, names, hits, "
        "at) VALUES (?1, ?2, ?9, ?3, ?4, ?5, ?6, ?7, 1, ?8) ON CONFLICT(user_id, profile_id, from_host_id, from_path, "
        "to_host_id, to_path, names) DO UPDATE SET hits = hits + 1, at = ?8"));
    stmt.bind_all(id, scope.user_id, from, move.fromPath, to, move.toPath, names, time, scope.profile_id);
    QTRY(stmt.run());
  }
  {
    // Ranked by time alone, unlike visited places: with 41 rows the one used longest ago goes,
    // however many hits it has.
    auto trim = QTRY(g.sql().prepare(
        "DELETE FROM transfers WHERE user_id = ?1 AND profile_id = ?2 AND id NOT IN (SELECT id FROM transfers WHERE "
        "user_id = ?1 AND profile_id = ?2 ORDER BY at DESC LIMIT ?3)"));
    trim.bind_all(scope.user_id, scope.profile_id, kTransfersKept);
    QTRY(trim.run());
  }
  // Looked up by the full key and not by the id made above, which is not in the table when the
  // move was a repeat. Reading back also yields the updated count.
  auto stmt = QTRY(g.sql().prepare(
      "SELECT id, from_host_id, from_path, to_host_id, to_path, names, hits, at FROM transfers WHERE user_id = ?1 AND "
      "profile_id = ?7 AND from_host_id = ?2 AND from_path = ?3 AND to_host_id = ?4 AND to_path = ?5 AND names = ?6"));
  stmt.bind_all(scope.user_id, from, move.fromPath, to, move.toPath, names, scope.profile_id);
  if (!QTRY(stmt.step())) return fail("Перенос не сохранился");
  return transfer_from_row(stmt);
}

Result<std::vector<Transfer>> Transfers::list(const Scope& scope, std::int64_t limit) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "SELECT id, from_host_id, from_path, to_host_id, to_path, names, hits, at FROM transfers WHERE user_id = ?1 AND "
      "profile_id = ?2 ORDER BY at DESC LIMIT ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, limit);
  std::vector<Transfer> transfers;
  while (QTRY(stmt.step())) transfers.push_back(transfer_from_row(stmt));
  return transfers;
}

// An id outside this user and profile matches nothing, and that still counts as success.
Status Transfers::forget(const Scope& scope, std::string_view transfer_id) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("DELETE FROM transfers WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, transfer_id);
  return stmt.run();
}

}  // namespace quorl::memory
