// Snippets and command history; both keep their commands sealed.
#include <fmt/format.h>

#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace quorl::store {
namespace {

// Stores snippets and per-host command history, sealing commands before they reach the database
// and opening them on the way out. Snippet writes run under the lock, release it and then read the
// row back through snippet_by_id, which goes through list_snippets and its own lock. Because
// commands are sealed, comparing them with the last entry and searching them happen in memory on
// opened text, not in SQL.
constexpr std::string_view kSnippetNotFound = "Сниппет не найден";

}  // namespace

Result<std::vector<Snippet>> Store::list_snippets(std::string_view user_id) {
  auto g = QTRY(lock());
  // The IS NULL test gives 0 for grouped snippets and 1 for the rest, so those without a group
  // come last. NOCASE folds ASCII letters only.
  auto stmt = QTRY(g.db().prepare(
      "SELECT id, title, command, group_name, hotkey, created_at, updated_at FROM snippets WHERE user_id = ?1 "
      "ORDER BY group_name IS NULL, group_name COLLATE NOCASE, title COLLATE NOCASE"));
  stmt.bind_all(user_id);
  std::vector<Snippet> snippets;
  while (QTRY(stmt.step())) {
    Snippet s;
    s.id = stmt.text(0);
    s.title = stmt.text(1);
    s.group = stmt.opt_text(3);
    if (!stmt.is_null(4)) {
      auto hotkey = stmt.int64(4);
      // The range is checked before narrowing, since 256 would otherwise turn into hotkey 0. One
      // bad value fails the whole listing.
      if (hotkey < 0 || hotkey > 255) return fail(fmt::format("значение {} в столбце 4 не помещается в u8", hotkey));
      s.hotkey = static_cast<std::uint8_t>(hotkey);
    }
    s.createdAt = stmt.text(5);
    s.updatedAt = stmt.text(6);
    // A command that does not open fails the listing too, so callers get no partial result.
    s.command = QTRY(key_.open(stmt.blob(2)));
    snippets.push_back(std::move(s));
  }
  return snippets;
}

Result<Snippet> Store::snippet_by_id(std::string_view user_id, std::string_view snippet_id) {
  // This opens all of the user's commands to find one. A snippet of another user is not in the
  // list, so its id reads as not found.
  auto snippets = QTRY(list_snippets(user_id));
  for (auto& s : snippets)
    if (s.id == snippet_id) return std::move(s);
  return fail(std::string(kSnippetNotFound));
}

namespace {

// Another snippet of the user that holds the hotkey gives it up.
Status free_hotkey(sql::Db& db, std::string_view user_id, std::uint8_t hotkey, std::optional<std::string_view> keep) {
  // With keep empty, as on creation, any holder is cleared; an update passes its own id so that it
  // can keep its hotkey. If A holds 5 and B is saved with 5, A ends up with none. The caller holds
  // the lock across this and its own write.
  auto stmt = QTRY(db.prepare(
      "UPDATE snippets SET hotkey = NULL WHERE user_id = ?1 AND hotkey = ?2 AND (?3 IS NULL OR id <> ?3)"));
  stmt.bind_all(user_id, hotkey, keep);
  return stmt.run();
}

}  // namespace

Result<Snippet> Store::create_snippet(std::string_view user_id, const SnippetInput& input) {
  auto id = QTRY(util::new_id());
  auto time = now();
  auto sealed = QTRY(key_.seal(input.command.view()));
  {
    // The block ends the hold before snippet_by_id, which takes the lock again.
    auto g = QTRY(lock());
    if (input.hotkey) QTRY(free_hotkey(g.db(), user_id, *input.hotkey, std::nullopt));
    // ?7 is used twice, so a new snippet starts with equal creation and update times.
    auto stmt = QTRY(g.db().prepare(
        "INSERT INTO snippets (id, user_id, title, command, group_name, hotkey, created_at, updated_at) VALUES (?1, "
        "?2, ?3, ?4, ?5, ?6, ?7, ?7)"));
    stmt.bind_all(id, user_id, input.title, sealed, input.group, input.hotkey, time);
    QTRY(stmt.run());
  }
  return snippet_by_id(user_id, id);
}

Result<Snippet> Store::update_snippet(std::string_view user_id, std::string_view snippet_id,
                                      const SnippetInput& input) {
  auto sealed = QTRY(key_.seal(input.command.view()));
  {
    auto g = QTRY(lock());
    if (input.hotkey) QTRY(free_hotkey(g.db(), user_id, *input.hotkey, snippet_id));
    auto stmt = QTRY(g.db().prepare(
        "UPDATE snippets SET title = ?1, command = ?2, group_name = ?3, hotkey = ?4, updated_at = ?5 WHERE user_id = "
        "?6 AND id = ?7"));
    stmt.bind_all(input.title, sealed, input.group, input.hotkey, now(), user_id, snippet_id);
    QTRY(stmt.run());
    // SQLite counts matched rows even when the values are the same, so zero means the user has no
    // such snippet, not that nothing differed.
    if (stmt.changes() == 0) return fail(std::string(kSnippetNotFound));
  }
  return snippet_by_id(user_id, snippet_id);
}

Status Store::delete_snippet(std::string_view user_id, std::string_view snippet_id) {
  auto g = QTRY(lock());
  auto stmt = QTRY(g.db().prepare("DELETE FROM snippets WHERE user_id = ?1 AND id = ?2"));
  stmt.bind_all(user_id, snippet_id);
  QTRY(stmt.run());
  if (stmt.changes() == 0) return fail(std::string(kSnippetNotFound));
  return {};
}

Status Store::add_history(std::string_view user_id, std::string_view host_id, std::string_view command) {
  auto g = QTRY(lock());
  auto& db = g.db();
  {
    // Only the newest entry of this host is compared: running a, a keeps one row, with its first
    // time, while a, b, a keeps three.
    auto last = QTRY(
        db.prepare("SELECT command FROM history WHERE user_id = ?1 AND host_id = ?2 ORDER BY id DESC LIMIT 1"));
    last.bind_all(user_id, host_id);
    if (QTRY(last.step())) {
      auto previous = QTRY(key_.open(last.blob(0)));
      if (previous.view() == command) return {};
    }
  }
  auto sealed = QTRY(key_.seal(command));
  {
    auto insert = QTRY(db.prepare("INSERT INTO history (user_id, host_id, command, at) VALUES (?1, ?2, ?3, ?4)"));
    insert.bind_all(user_id, host_id, sealed, now());
    QTRY(insert.run());
  }
  // OFFSET skips the newest kHistoryKept rows, and the next id and everything older goes. With a
  // limit of 3 and ids 9, 5, 2, 1, the subquery gives 1 and that row is deleted. With no more rows
  // than the limit it gives NULL, which matches nothing.
  auto trim = QTRY(db.prepare(
      "DELETE FROM history WHERE user_id = ?1 AND host_id = ?2 AND id <= (SELECT id FROM history WHERE user_id = ?1 "
      "AND host_id = ?2 ORDER BY id DESC LIMIT 1 OFFSET ?3)"));
  trim.bind_all(user_id, host_id, kHistoryKept);
  return trim.run();
}

Result<std::vector<HistoryEntry>> Store::list_history(std::string_view user_id,
                                                      std::optional<std::string_view> host_id,
                                                      std::optional<std::string_view> query, std::uint64_t limit) {
  std::optional<std::string> filter;
  if (query) {
    auto trimmed = util::trim(*query);
    // A blank query leaves the filter unset and lists everything.
    if (!trimmed.empty()) filter = util::to_lower(trimmed);
  }
  std::vector<HistoryEntry> entries;
  // The loop checks the limit after adding an entry, so zero has to be handled here or one entry
  // would come back.
  if (limit == 0) return entries;
  auto g = QTRY(lock());
  auto stmt = QTRY(g.db().prepare(
      "SELECT id, host_id, command, at FROM history WHERE user_id = ?1 AND (?2 IS NULL OR host_id = ?2) ORDER BY id "
      "DESC LIMIT ?3"));
  // The SQL limit is the history size, not the caller's limit, because the filter drops rows
  // afterwards. Without a host, this window covers the newest rows of all hosts together.
  stmt.bind_all(user_id, host_id, kHistoryKept);
  while (QTRY(stmt.step())) {
    auto command = QTRY(key_.open(stmt.blob(2)));
    if (filter) {
      // The lowered copy is the command in clear as well, so it is held in a Secret.
      Secret lowered(util::to_lower(command.view()));
      if (lowered.view().find(*filter) == std::string_view::npos) continue;
    }
    entries.push_back(HistoryEntry{stmt.int64(0), stmt.text(1), std::move(command), stmt.text(3)});
    // Stopping here spares opening commands that would not be returned.
    if (entries.size() >= limit) break;
  }
  return entries;
}

Status Store::clear_history(std::string_view user_id, std::optional<std::string_view> host_id) {
  auto g = QTRY(lock());
  // Without a host, the user's history on all hosts is removed. Unlike delete_snippet, finding
  // nothing to delete is a success.
  auto stmt = QTRY(g.db().prepare("DELETE FROM history WHERE user_id = ?1 AND (?2 IS NULL OR host_id = ?2)"));
  stmt.bind_all(user_id, host_id);
  return stmt.run();
}

}  // namespace quorl::store
