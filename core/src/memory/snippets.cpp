/*
 * Manages a user's saved commands, sealing the command text on the way in and opening it on the
 * way out, while titles and groups are passed to SQL as they are. Reading a single snippet goes
 * through the full list, and both create and update end with such a read, so they return what was
 * really stored. A hotkey belongs to at most one snippet per user because writers take it from its
 * holder before they store it.
 */
#include "memory/snippets.hpp"

#include <fmt/format.h>

#include "store/clock.hpp"
#include "store/database.hpp"
#include "util/ids.hpp"

namespace quorl::memory {

namespace sql = store::sql;
using store::now;

namespace {

using model::Snippet;
using model::SnippetInput;

// Also the answer for an id that belongs to another user, since every lookup is bound to the user
// id.
constexpr std::string_view kSnippetNotFound = "Сниппет не найден";

}  // namespace

Result<std::vector<Snippet>> Snippets::list(std::string_view user_id) {
  auto g = QTRY(db_.lock());
  // "group_name IS NULL" is 0 for grouped rows and 1 for ungrouped ones, which puts the latter
  // last. The column order here must match the indexes read below.
  auto stmt = QTRY(g.sql().prepare(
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
      // Checked before the cast, which would silently wrap: 256 would become hotkey 0. One bad row
      // fails the whole list.
      if (hotkey < 0 || hotkey > 255) return fail(fmt::format("значение {} в столбце 4 не помещается в u8", hotkey));
      s.hotkey = static_cast<std::uint8_t>(hotkey);
    }
    s.createdAt = stmt.text(5);
    s.updatedAt = stmt.text(6);
    s.command = QTRY(db_.key().open(stmt.blob(2)));
    snippets.push_back(std::move(s));
  }
  return snippets;
}

// Opens every snippet of the user to find one, so a row that cannot be opened makes this fail even
// when it is not the one asked for.
Result<Snippet> Snippets::get(std::string_view user_id, std::string_view snippet_id) {
  auto snippets = QTRY(list(user_id));
  for (auto& s : snippets)
    if (s.id == snippet_id) return std::move(s);
  return fail(std::string(kSnippetNotFound));
}

namespace {

// Another snippet of the user that holds the hotkey gives it up.
Status free_hotkey(sql::Db& db, std::string_view user_id, std::uint8_t hotkey, std::optional<std::string_view> keep) {
  // Without an id to keep, every holder is cleared, as for a new snippet. The caller must already
  // hold the database lock, since this works on the connection it is given.
  auto stmt = QTRY(db.prepare(
      "UPDATE snippets SET hotkey = NULL WHERE user_id = ?1 AND hotkey = ?2 AND (?3 IS NULL OR id <> ?3)"));
  stmt.bind_all(user_id, hotkey, keep);
  return stmt.run();
}

}  // namespace

Result<Snippet> Snippets::create(std::string_view user_id, const SnippetInput& input) {
  // The id and the sealed text are made before the lock is taken, so a failure in either leaves
  // the table untouched.
  auto id = QTRY(util::new_id());
  auto time = now();
  auto sealed = QTRY(db_.key().seal(input.command.view()));
  {
    auto g = QTRY(db_.lock());
    if (input.hotkey) QTRY(free_hotkey(g.sql(), user_id, *input.hotkey, std::nullopt));
    auto stmt = QTRY(g.sql().prepare(
        "INSERT INTO snippets (id, user_id, title, command, group_name, hotkey, created_at, updated_at) VALUES (?1, "
        "?2, ?3, ?4, ?5, ?6, ?7, ?7)"));
    stmt.bind_all(id, user_id, input.title, sealed, input.group, input.hotkey, time);
    QTRY(stmt.run());
  }
  // The block above has released the lock by now; get() takes it again through list().
  return get(user_id, id);
}

Result<Snippet> Snippets::update(std::string_view user_id, std::string_view snippet_id,
                                 const SnippetInput& input) {
  auto sealed = QTRY(db_.key().seal(input.command.view()));
  {
    auto g = QTRY(db_.lock());
    // Passing the snippet's own id keeps this step from clearing the hotkey it already holds.
    if (input.hotkey) QTRY(free_hotkey(g.sql(), user_id, *input.hotkey, snippet_id));
    auto stmt = QTRY(g.sql().prepare(
        "UPDATE snippets SET title = ?1, command = ?2, group_name = ?3, hotkey = ?4, updated_at = ?5 WHERE user_id = "
        "?6 AND id = ?7"));
    stmt.bind_all(input.title, sealed, input.group, input.hotkey, now(), user_id, snippet_id);
    QTRY(stmt.run());
    // Matched rows count as changed even when the new values equal the old, so zero means that the
    // user has no such snippet.
    if (stmt.changes() == 0) return fail(std::string(kSnippetNotFound));
  }
  return get(user_id, snippet_id);
}

Status Snippets::remove(std::string_view user_id, std::string_view snippet_id) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("DELETE FROM snippets WHERE user_id = ?1 AND id = ?2"));
  stmt.bind_all(user_id, snippet_id);
  QTRY(stmt.run());
  if (stmt.changes() == 0) return fail(std::string(kSnippetNotFound));
  return {};
}

}  // namespace quorl::memory
