/*
 * Stores each user's commands per host in sealed form and reads them back, newest first. Sealed
 * text is never compared or searched in SQL: adding opens the newest row to spot a repeat, and
 * listing opens rows one by one and filters them in memory. Row ids give the order in every query,
 * and adding also trims the host's old rows. Each method takes the database lock first and keeps
 * it until it returns.
 */
#include "memory/history.hpp"

#include "store/clock.hpp"
#include "store/database.hpp"
#include "util/text.hpp"

namespace quorl::memory {

using store::now;


using model::HistoryEntry;

Status History::add(std::string_view user_id, std::string_view host_id, std::string_view command) {
  auto g = QTRY(db_.lock());
  auto& db = g.sql();
  {
    auto last = QTRY(
        db.prepare("SELECT command FROM history WHERE user_id = ?1 AND host_id = ?2 ORDER BY id DESC LIMIT 1"));
    last.bind_all(user_id, host_id);
    // No row means this is the host's first command. Only the newest row counts as a repeat: after
    // "ls", "pwd", another "ls" is stored again.
    if (QTRY(last.step())) {
      auto previous = QTRY(db_.key().open(last.blob(0)));
      if (previous.view() == command) return {};
    }
  }
  auto sealed = QTRY(db_.key().seal(command));
  {
    auto insert = QTRY(db.prepare("INSERT INTO history (user_id, host_id, command, at) VALUES (?1, ?2, ?3, ?4)"));
    insert.bind_all(user_id, host_id, sealed, now());
    QTRY(insert.run());
  }
  // The offset skips the newest 2000 ids. With 2001 rows the subquery gives the oldest id and that
  // row goes; with 2000 or fewer it gives NULL, the comparison is never true and nothing is
  // deleted.
  auto trim = QTRY(db.prepare(
      "DELETE FROM history WHERE user_id = ?1 AND host_id = ?2 AND id <= (SELECT id FROM history WHERE user_id = ?1 "
      "AND host_id = ?2 ORDER BY id DESC LIMIT 1 OFFSET ?3)"));
  trim.bind_all(user_id, host_id, kHistoryKept);
  return trim.run();
}

Result<std::vector<HistoryEntry>> History::list(std::string_view user_id,
                                                std::optional<std::string_view> host_id,
                                                std::optional<std::string_view> query, std::uint64_t limit) {
  // A blank query leaves the filter unset, so it lists everything, just as an absent one does.
  std::optional<std::string> filter;
  if (query) {
    auto trimmed = util::trim(*query);
    if (!trimmed.empty()) filter = util::to_lower(trimmed);
  }
  std::vector<HistoryEntry> entries;
  if (limit == 0) return entries;
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "SELECT id, host_id, command, at FROM history WHERE user_id = ?1 AND (?2 IS NULL OR host_id = ?2) ORDER BY id "
      "DESC LIMIT ?3"));
  // The SQL limit is the search depth, not the caller's limit, because matching happens only after
  // opening. Passing 10 here would search just the 10 newest rows. Without a host, the 2000 rows
  // are shared by all hosts of the user.
  stmt.bind_all(user_id, host_id, kHistoryKept);
  while (QTRY(stmt.step())) {
    auto command = QTRY(db_.key().open(stmt.blob(2)));
    if (filter) {
      Secret lowered(util::to_lower(command.view()));
      if (lowered.view().find(*filter) == std::string_view::npos) continue;
    }
    entries.push_back(HistoryEntry{stmt.int64(0), stmt.text(1), std::move(command), stmt.text(3)});
    // Stopping here also spares opening the remaining rows.
    if (entries.size() >= limit) break;
  }
  return entries;
}

Status History::clear(std::string_view user_id, std::optional<std::string_view> host_id) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("DELETE FROM history WHERE user_id = ?1 AND (?2 IS NULL OR host_id = ?2)"));
  stmt.bind_all(user_id, host_id);
  return stmt.run();
}

}  // namespace quorl::memory
