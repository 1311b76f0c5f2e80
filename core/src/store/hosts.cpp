/*
 * Stores a profile's hosts, with their passwords and passphrases sealed by the master key in one
 * column. Writes seal the secrets first and take the database lock afterwards; reads copy the
 * sealed bytes out under the lock and open them once it is released. The lock is not recursive, so
 * a method that calls another locking one must let go of its own hold first. Deletions also clear
 * the host's rows in other tables in the same transaction. The updated_at time is what the sync
 * compares, so only some of the writes move it.
 */
#include "store/hosts.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <sqlite3.h>

#include "store/clock.hpp"
#include "store/database.hpp"
#include "store/host_keys.hpp"
#include "store/record_text.hpp"
#include "util/ids.hpp"

namespace quorl::store {
namespace {

using model::Host;
using model::HostInput;
using model::HostSecrets;
using model::OriginKind;

constexpr std::string_view kHostNotFound = "Хост не найден";

// The sync's dated mark of a host this device deleted (the sync_deleted table, which the
// sync's settings read): written inside the deletion, so no sync can miss it. A host
// deleted again after an edit brought it back gets the new time.
Status note_deleted(sql::Db& db, const Scope& scope, std::string_view host_id) {
  auto stmt = QTRY(db.prepare(
      "INSERT OR REPLACE INTO sync_deleted (user_id, profile_id, host_id, deleted_at) VALUES (?1, ?2, ?3, ?4)"));
  stmt.bind_all(scope.user_id, scope.profile_id, host_id, now());
  return stmt.run();
}

// read_host takes these columns by position, from id at 0 to updated_at at 17, so the order here
// and the indexes there must change together.
#define HOST_COLUMNS                                                                                          \
  "id, name, hostname, port, username, auth_kind, key_path, group_name, tags, last_used_at, created_at, "    \
  "protocol, origin_kind, origin_gone_at, proxy_mode, proxy_id, proxy_tag, updated_at"

constexpr const char* kListHosts =
    "SELECT " HOST_COLUMNS " FROM hosts WHERE user_id = ?1 AND profile_id = ?2 ORDER BY name COLLATE NOCASE";

// SQLite hands back 64-bit integers; without the range check a stored 70000 would wrap to port
// 4464. A bad value fails the whole read, including a listing of many hosts.
Result<std::uint16_t> port_column(const sql::Stmt& row, int col) {
  auto v = row.int64(col);
  if (v < 0 || v > 65535) return fail(fmt::format("значение {} в столбце {} не помещается в u16", v, col));
  return static_cast<std::uint16_t>(v);
}

void set_text(std::string& into, const sql::Stmt& row, int col) { into.assign(row.text_view(col)); }

// An existing string is overwritten rather than replaced, which keeps its buffer, and NULL must
// reset it, or a reused record would show the previous row's value.
void set_text(std::optional<std::string>& into, const sql::Stmt& row, int col) {
  if (row.is_null(col))
    into.reset();
  else if (into)
    into->assign(row.text_view(col));
  else
    into.emplace(row.text_view(col));
}

// Refills `h` from the row, reusing the capacity of its strings.
Status read_host(const sql::Stmt& row, Host& h) {
  set_text(h.id, row, 0);
  set_text(h.name, row, 1);
  set_text(h.hostname, row, 2);
  h.port = QTRY(port_column(row, 3));
  set_text(h.username, row, 4);
  // A word that is not known falls back to a default instead of failing, here and for protocol,
  // origin and proxy mode below, so one odd row does not stop a listing.
  h.authKind = model::auth_kind_from_text(row.text_view(5)).value_or(model::AuthKind::Password);
  set_text(h.keyPath, row, 6);
  set_text(h.group, row, 7);
  // Tags that do not read count as none. The clearing matters because `h` may still hold the tags
  // of the row before.
  if (!record_text::read_text_list(row.text_view(8), h.tags)) h.tags.clear();
  set_text(h.lastUsedAt, row, 9);
  set_text(h.createdAt, row, 10);
  h.protocol = model::protocol_from_text(row.text_view(11)).value_or(model::Protocol::Sftp);
  h.origin = model::origin_kind_from_text(row.text_view(12)).value_or(model::OriginKind::Manual);
  set_text(h.originGoneAt, row, 13);
  h.proxyMode = model::proxy_mode_from_text(row.text_view(14)).value_or(model::ProxyMode::Off);
  set_text(h.proxyId, row, 15);
  set_text(h.proxyTag, row, 16);
  set_text(h.updatedAt, row, 17);
  return {};
}

Result<Host> host_from_row(const sql::Stmt& row) {
  Host h;
  QTRY(read_host(row, h));
  return h;
}

// Needs the database lock held by the caller, which lets list count and read under a single hold.
Result<std::size_t> count_rows(sql::Db& db, const Scope& scope) {
  auto stmt = QTRY(db.prepare("SELECT count(*) FROM hosts WHERE user_id = ?1 AND profile_id = ?2"));
  stmt.bind_all(scope.user_id, scope.profile_id);
  if (!QTRY(stmt.step())) return 0;
  return static_cast<std::size_t>(std::max<std::int64_t>(0, stmt.int64(0)));
}

// The rows of other families that go with a deleted host: its key, and the visited
// places and remembered transfers of the memory area, by host id alone. Every table lives
// in the one schema, so they go inside the host's own deletion. History and forward rules
// stay.
Status remove_host_rows(sql::Db& db, std::string_view host_id) {
  QTRY(HostKeys::remove_for_host(db, host_id));
  for (const char* statement : {"DELETE FROM places WHERE host_id = ?1",
                                "DELETE FROM transfers WHERE from_host_id = ?1 OR to_host_id = ?1"}) {
    auto stmt = QTRY(db.prepare(statement));
    stmt.bind_all(host_id);
    QTRY(stmt.run());
  }
  return {};
}

}  // namespace

// None means either that the host has no secret or that there is no such host in the scope;
// callers that must tell these apart check it themselves. Takes the lock, so it must not be called
// while it is held.
Result<std::optional<Bytes>> Hosts::stored_secret(const Scope& scope, std::string_view host_id) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("SELECT secret FROM hosts WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, host_id);
  if (!QTRY(stmt.step())) return std::nullopt;
  return stmt.opt_blob(0);
}

// Works out the sealed column for a host from the new input and the bytes stored before, without
// taking the lock. A password or passphrase that is given replaces the old one; one left out keeps
// it.
Result<std::optional<Bytes>> Hosts::seal_secrets(const HostInput& input, const std::optional<Bytes>& stored) {
  model::StoredSecrets previous;
  // When the secret is to be forgotten the old bytes are not even opened, so bytes that fail to
  // open cannot block the change. Otherwise such a failure ends the call before anything is
  // written.
  if (stored && !input.forgetSecret) {
    auto plain = QTRY(db_.key().open(*stored));
    previous = QTRY(record_text::read_stored_secrets(plain.view()));
  }
  model::StoredSecrets next;
  // Only the secret that fits the sign-in kind is carried over: a host switched from password to
  // key loses its stored password, and one switched to the agent loses both.
  switch (input.authKind) {
    case model::AuthKind::Password:
      next.password = input.password ? input.password : previous.password;
      break;
    case model::AuthKind::Key:
      next.passphrase = input.passphrase ? input.passphrase : previous.passphrase;
      break;
    case model::AuthKind::Agent:
      break;
  }
  // No secret becomes NULL, not a sealed empty record; adopt_origin_password relies on that to
  // recognise a host without credentials.
  if (!next.password && !next.passphrase) return std::nullopt;
  Secret text(record_text::write(next));
  return QTRY(db_.key().seal(text.view()));
}

Result<std::vector<Host>> Hosts::list(const Scope& scope) {
  auto g = QTRY(db_.lock());
  // Sized up front: growing a vector of large records row by row copies them all
  // several times over, which dominated listing a big catalogue.
  std::vector<Host> hosts;
  hosts.reserve(QTRY(count_rows(g.sql(), scope)));
  auto stmt = QTRY(g.sql().prepare(kListHosts));
  stmt.bind_all(scope.user_id, scope.profile_id);
  while (QTRY(stmt.step())) hosts.push_back(QTRY(host_from_row(stmt)));
  return hosts;
}

Result<std::size_t> Hosts::count(const Scope& scope) {
  auto g = QTRY(db_.lock());
  return count_rows(g.sql(), scope);
}

// Gives two counters to compare with an earlier stamp. They cover the whole database, so a change
// to another table moves them too.
Result<ChangeStamp> Hosts::change_stamp() {
  auto g = QTRY(db_.lock());
  ChangeStamp stamp;
  // Counts the rows changed through this connection since it was opened.
  stamp.own = sqlite3_total_changes64(g.sql().handle());
  // This value moves when another connection commits, but not for this connection's own writes,
  // which is why both halves are needed.
  auto stmt = QTRY(g.sql().prepare("PRAGMA data_version"));
  if (QTRY(stmt.step())) stamp.others = stmt.int64(0);
  return stamp;
}

// Walks the hosts in list order without building a vector. The visitor runs with the lock held, so
// it must not call a method that takes the lock, or it waits for itself.
Status Hosts::each(const Scope& scope, const std::function<void(const model::Host&)>& visit) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(kListHosts));
  stmt.bind_all(scope.user_id, scope.profile_id);
  // One record serves every row, so the visitor must copy what it wants to keep: the next row
  // overwrites it.
  Host host;
  while (QTRY(stmt.step())) {
    QTRY(read_host(stmt, host));
    visit(host);
  }
  return {};
}

Result<Host> Hosts::get(const Scope& scope, std::string_view host_id) {
  auto g = QTRY(db_.lock());
  auto stmt =
      QTRY(g.sql().prepare("SELECT " HOST_COLUMNS " FROM hosts WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, host_id);
  if (!QTRY(stmt.step())) return fail(std::string(kHostNotFound));
  return host_from_row(stmt);
}

// Stores a host under a fresh id and reads it back. Origin id is bound as given, so none is stored
// as NULL.
Result<Host> Hosts::create(const Scope& scope, const HostInput& input, OriginKind origin,
                           std::optional<std::string_view> origin_id) {
  auto id = QTRY(util::new_id());
  auto time = now();
  auto secret = QTRY(seal_secrets(input, std::nullopt));
  {
    auto g = QTRY(db_.lock());
    auto stmt = QTRY(g.sql().prepare(
        "INSERT INTO hosts (id, user_id, profile_id, name, hostname, port, username, auth_kind, key_path, group_name, "
        "tags, secret, created_at, updated_at, protocol, origin_kind, origin_id, proxy_mode, proxy_id, proxy_tag) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13, ?14, ?15, ?16, ?17, ?18, ?19)"));
    // The time is parameter 13, used twice, so a new host starts with equal created_at and
    // updated_at.
    stmt.bind_all(id, scope.user_id, scope.profile_id, input.name, input.hostname, input.port, input.username,
                  model::text(input.authKind), input.keyPath, input.group, record_text::write_text_list(input.tags),
                  secret, time, model::text(input.protocol), model::text(origin), origin_id,
                  model::text(input.proxyMode), input.proxyId, input.proxyTag);
    QTRY(stmt.run());
  }
  return get(scope, id);
}

// Inserts many hosts in one transaction, so a failure at any of them leaves none behind. The
// pointers are dereferenced unchecked and must not be null; an empty list gives 0.
Result<std::size_t> Hosts::create_all(const Scope& scope, const std::vector<const HostInput*>& inputs,
                                      OriginKind origin) {
  // Ids and sealed secrets are made before the lock: sealing is the slow part, and the
  // store stays free for others meanwhile.
  struct Row {
    std::string id;
    std::optional<Bytes> secret;
  };
  std::vector<Row> rows;
  rows.reserve(inputs.size());
  // Row i belongs to input i, which the insert loop depends on. A failed id or sealing returns
  // here, before any transaction starts.
  for (const HostInput* input : inputs) rows.push_back(Row{QTRY(util::new_id()), QTRY(seal_secrets(*input, std::nullopt))});
  const auto time = now();
  return db_.transaction([&](sql::Db& db) -> Result<std::size_t> {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const HostInput& input = *inputs[i];
      auto stmt = QTRY(db.prepare(
          "INSERT INTO hosts (id, user_id, profile_id, name, hostname, port, username, auth_kind, key_path, "
          "group_name, tags, secret, created_at, updated_at, protocol, origin_kind, origin_id, proxy_mode, proxy_id, "
          "proxy_tag) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13, ?14, ?15, NULL, ?16, ?17, "
          "?18)"));
      // Origin id is a literal NULL in this statement, so the parameters after 15 sit one lower
      // than in create: proxy mode is 16 here and 17 there.
      stmt.bind_all(rows[i].id, scope.user_id, scope.profile_id, input.name, input.hostname, input.port,
                    input.username, model::text(input.authKind), input.keyPath, input.group,
                    record_text::write_text_list(input.tags), rows[i].secret, time, model::text(input.protocol),
                    model::text(origin), model::text(input.proxyMode), input.proxyId, input.proxyTag);
      QTRY(stmt.run());
    }
    return inputs.size();
  });
}

// Replaces the editable fields and moves updated_at, so the edit counts as newer in later sync
// comparisons. The origin columns and created_at stay as they were.
Result<Host> Hosts::update(const Scope& scope, std::string_view host_id, const HostInput& input) {
  auto stored = QTRY(stored_secret(scope, host_id));
  auto secret = QTRY(seal_secrets(input, stored));
  {
    auto g = QTRY(db_.lock());
    auto stmt = QTRY(g.sql().prepare(
        "UPDATE hosts SET name = ?1, hostname = ?2, port = ?3, username = ?4, auth_kind = ?5, key_path = ?6, "
        "group_name = ?7, tags = ?8, secret = ?9, protocol = ?13, proxy_mode = ?14, proxy_id = ?15, proxy_tag = ?16, "
        "updated_at = ?17 WHERE user_id = ?10 AND profile_id = ?11 AND id = ?12"));
    // Values follow the parameter numbers, not their places in the SQL text: the scope and id are
    // 10 to 12, though they stand last in the statement.
    stmt.bind_all(input.name, input.hostname, input.port, input.username, model::text(input.authKind), input.keyPath,
                  input.group, record_text::write_text_list(input.tags), secret, scope.user_id, scope.profile_id,
                  host_id, model::text(input.protocol), model::text(input.proxyMode), input.proxyId, input.proxyTag,
                  now());
    QTRY(stmt.run());
    // An unknown host shows up only here, since stored_secret reports it the same way as a host
    // without a secret.
    if (stmt.changes() == 0) return fail(std::string(kHostNotFound));
  }
  return get(scope, host_id);
}

Status Hosts::remove(const Scope& scope, std::string_view host_id) {
  // One transaction: the host and its key, places and transfers go together or not at all.
  // A host that a sync carries is noted with it, so the next sync's pull does not bring
  // the vault's copy straight back.
  return db_.transaction([&](sql::Db& db) -> Status {
    // The origin is read before the delete, because the row that holds it is gone afterwards.
    OriginKind origin = OriginKind::Manual;
    {
      auto look = QTRY(db.prepare("SELECT origin_kind FROM hosts WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
      look.bind_all(scope.user_id, scope.profile_id, host_id);
      if (!QTRY(look.step())) return fail(std::string(kHostNotFound));
      origin = model::origin_kind_from_text(look.text_view(0)).value_or(OriginKind::Manual);
    }
    {
      auto stmt = QTRY(db.prepare("DELETE FROM hosts WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
      stmt.bind_all(scope.user_id, scope.profile_id, host_id);
      QTRY(stmt.run());
      if (stmt.changes() == 0) return fail(std::string(kHostNotFound));
    }
    // The mark is written only for origins that users_own accepts, and in the same transaction, so
    // a failure here brings the host back as well.
    if (model::users_own(origin)) QTRY(note_deleted(db, scope, host_id));
    return remove_host_rows(db, host_id);
  });
}

// Applies a deletion made elsewhere at the given time and tells whether the host was removed. An
// unreadable time, an unknown host or an origin that users_own rejects gives false and changes
// nothing. Unlike remove, it writes no deletion mark of its own.
Result<bool> Hosts::drop_deleted(const Scope& scope, std::string_view host_id, std::string_view deleted_at) {
  const auto mark = parse_time(deleted_at);
  if (!mark) return false;
  return db_.transaction([&](sql::Db& db) -> Result<bool> {
    {
      auto look = QTRY(db.prepare(
          "SELECT origin_kind, updated_at FROM hosts WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
      look.bind_all(scope.user_id, scope.profile_id, host_id);
      if (!QTRY(look.step())) return false;
      const auto origin = model::origin_kind_from_text(look.text_view(0)).value_or(OriginKind::Manual);
      if (!model::users_own(origin)) return false;
      // An edit after the deletion wins; one at the same instant does not.
      const auto edited = parse_time(look.text_view(1));
      // With a mark of 10:00:00Z, an edit at 10:00:00.5Z keeps the host and one at 10:00:00Z does
      // not. A stored edit time that does not parse cannot protect the host.
      if (edited && *edited > *mark) return false;
    }
    auto stmt = QTRY(db.prepare("DELETE FROM hosts WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
    stmt.bind_all(scope.user_id, scope.profile_id, host_id);
    QTRY(stmt.run());
    QTRY(remove_host_rows(db, host_id));
    return true;
  });
}

// Runs on the caller's locked connection, and writes no deletion marks for the hosts it removes.
Status Hosts::remove_for_profile(sql::Db& db, const Scope& scope) {
  // The ids are collected before the hosts are deleted, because the dependent rows are found by
  // host id alone and could not be traced to the profile afterwards.
  std::vector<std::string> host_ids;
  {
    auto stmt = QTRY(db.prepare("SELECT id FROM hosts WHERE user_id = ?1 AND profile_id = ?2"));
    stmt.bind_all(scope.user_id, scope.profile_id);
    while (QTRY(stmt.step())) host_ids.push_back(stmt.text(0));
  }
  for (const auto& id : host_ids) QTRY(remove_host_rows(db, id));
  auto stmt = QTRY(db.prepare("DELETE FROM hosts WHERE user_id = ?1 AND profile_id = ?2"));
  stmt.bind_all(scope.user_id, scope.profile_id);
  return stmt.run();
}

// Records a use of the host but leaves updated_at alone, so connecting does not count as an edit
// that beats a sync or a deletion. An id that matches nothing is no error.
Status Hosts::touch(const Scope& scope, std::string_view host_id) {
  auto g = QTRY(db_.lock());
  auto stmt =
      QTRY(g.sql().prepare("UPDATE hosts SET last_used_at = ?1 WHERE user_id = ?2 AND profile_id = ?3 AND id = ?4"));
  stmt.bind_all(now(), scope.user_id, scope.profile_id, host_id);
  return stmt.run();
}

// Opens the sealed column after the lock is released. An unknown host gives empty secrets rather
// than an error, just like a host that has none.
Result<HostSecrets> Hosts::secrets(const Scope& scope, std::string_view host_id) {
  auto stored = QTRY(stored_secret(scope, host_id));
  if (!stored) return HostSecrets{};
  auto plain = QTRY(db_.key().open(*stored));
  auto record = QTRY(record_text::read_stored_secrets(plain.view()));
  return HostSecrets{std::move(record.password), std::move(record.passphrase)};
}

// Pairs each host's own id with its id at the origin. Rows without an origin id, such as those
// create_all writes, are left out.
Result<std::vector<std::pair<std::string, std::string>>> Hosts::origin_index(const Scope& scope, OriginKind origin) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "SELECT id, origin_id FROM hosts WHERE user_id = ?1 AND profile_id = ?2 AND origin_kind = ?3 AND origin_id IS NOT "
      "NULL"));
  stmt.bind_all(scope.user_id, scope.profile_id, model::text(origin));
  std::vector<std::pair<std::string, std::string>> pairs;
  while (QTRY(stmt.step())) pairs.emplace_back(stmt.text(0), stmt.text(1));
  return pairs;
}

// The IS NULL condition keeps the first time the host was found gone; repeated calls do not move
// it.
Status Hosts::mark_origin_gone(const Scope& scope, std::string_view host_id) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "UPDATE hosts SET origin_gone_at = ?1 WHERE user_id = ?2 AND profile_id = ?3 AND id = ?4 AND origin_gone_at IS "
      "NULL"));
  stmt.bind_all(now(), scope.user_id, scope.profile_id, host_id);
  return stmt.run();
}

// Copies the origin's current name, address and group over the host and clears its gone mark,
// since it has been seen again. Sign-in, secrets, tags and updated_at are not touched. With no
// group given, the stored one becomes NULL.
Status Hosts::refresh_origin(const Scope& scope, std::string_view host_id, std::string_view name,
                             std::string_view hostname, std::uint16_t port,
                             std::optional<std::string_view> group) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "UPDATE hosts SET name = ?1, hostname = ?2, port = ?3, group_name = ?4, origin_gone_at = NULL WHERE user_id = ?5 "
      "AND profile_id = ?6 AND id = ?7"));
  stmt.bind_all(name, hostname, port, group, scope.user_id, scope.profile_id, host_id);
  return stmt.run();
}

// Gives a host its origin's password, but only while it is set to the agent and has no stored
// secret. Anything else returns false, so credentials already entered are not replaced.
Result<bool> Hosts::adopt_origin_password(const Scope& scope, std::string_view host_id, std::string_view password) {
  bool adoptable = false;
  {
    auto g = QTRY(db_.lock());
    auto stmt = QTRY(
        g.sql().prepare("SELECT auth_kind, secret FROM hosts WHERE user_id = ?1 AND profile_id = ?2 AND id = ?3"));
    stmt.bind_all(scope.user_id, scope.profile_id, host_id);
    if (!QTRY(stmt.step())) return fail(std::string(kHostNotFound));
    adoptable = stmt.text(0) == "agent" && stmt.is_null(1);
  }
  // The first hold of the lock has ended by now, so the sealing below runs without blocking the
  // store.
  if (!adoptable) return false;
  model::StoredSecrets record;
  record.password = Secret(password);
  Secret text(record_text::write(record));
  auto sealed = QTRY(db_.key().seal(text.view()));
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "UPDATE hosts SET auth_kind = ?1, secret = ?2 WHERE user_id = ?3 AND profile_id = ?4 AND id = ?5"));
  // The sign-in kind changes together with the secret, because with the agent kind left in place
  // the next update would drop the password.
  stmt.bind_all("password", sealed, scope.user_id, scope.profile_id, host_id);
  QTRY(stmt.run());
  return true;
}

// Takes in a host from a sync and tells whether it was written. False means that the id belongs to
// another user or profile, or that the stored copy is as new or newer.
Result<bool> Hosts::apply_synced(const Scope& scope, std::string_view host_id, const HostInput& input,
                                 std::string_view created_at, std::string_view updated_at) {
  // Both steps come before the lock: stored_secret takes it itself. If the incoming host carries
  // no secret, the one stored here is kept for the same sign-in kind.
  auto stored = QTRY(stored_secret(scope, host_id));
  auto secret = QTRY(seal_secrets(input, stored));
  auto g = QTRY(db_.lock());
  // Newer wins by instants, not by texts: the stored form's fraction has a varying
  // length, so "...:07Z" sorts after "...:07.25Z" as text. A known id is overwritten only
  // in this user's profile and only by a later time; texts that are no times compare as
  // texts. The read and the write share one hold of the lock.
  {
    // Looked up by id alone, without the scope, so that a row of another profile is noticed rather
    // than taken for a missing one.
    auto look = QTRY(g.sql().prepare("SELECT user_id, profile_id, updated_at FROM hosts WHERE id = ?1"));
    look.bind_all(host_id);
    if (QTRY(look.step())) {
      if (look.text(0) != scope.user_id || look.text(1) != scope.profile_id) return false;
      const std::string stored_at = look.text(2);
      const auto stored_time = parse_time(stored_at);
      const auto incoming_time = parse_time(updated_at);
      const bool newer = stored_time && incoming_time ? *incoming_time > *stored_time : updated_at > stored_at;
      if (!newer) return false;
    }
  }
  // Insert an unknown id, or overwrite the row of this user and profile found above.
  auto stmt = QTRY(g.sql().prepare(
      "INSERT INTO hosts (id, user_id, profile_id, name, hostname, port, username, auth_kind, key_path, group_name, "
      "tags, secret, created_at, updated_at, protocol, origin_kind, proxy_mode, proxy_id, proxy_tag) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, 'synced', ?16, ?17, ?18) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, hostname = excluded.hostname, port = excluded.port, "
      "username = excluded.username, auth_kind = excluded.auth_kind, key_path = excluded.key_path, "
      "group_name = excluded.group_name, tags = excluded.tags, secret = excluded.secret, "
      "protocol = excluded.protocol, proxy_mode = excluded.proxy_mode, proxy_id = excluded.proxy_id, "
      "proxy_tag = excluded.proxy_tag, updated_at = excluded.updated_at "
      "WHERE hosts.user_id = excluded.user_id AND hosts.profile_id = excluded.profile_id"));
  // The fixed origin 'synced' and created_at count only for a new row. On a conflict the update
  // list leaves them out, so a host made by hand keeps its origin and its creation time.
  stmt.bind_all(host_id, scope.user_id, scope.profile_id, input.name, input.hostname, input.port, input.username,
                model::text(input.authKind), input.keyPath, input.group, record_text::write_text_list(input.tags),
                secret, created_at, updated_at, model::text(input.protocol), model::text(input.proxyMode),
                input.proxyId, input.proxyTag);
  QTRY(stmt.run());
  // Zero changes means the conflict clause's owner condition turned the update down.
  return stmt.changes() > 0;
}

}  // namespace quorl::store
