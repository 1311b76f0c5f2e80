#include "store/schema.hpp"

#include <string>

#include <fmt/format.h>

#include "store/clock.hpp"

namespace quorl::store {
namespace {

constexpr std::string_view kBaseSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  salt BLOB NOT NULL,
  hash BLOB NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  token TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS hosts (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  name TEXT NOT NULL,
  hostname TEXT NOT NULL,
  port INTEGER NOT NULL,
  username TEXT NOT NULL,
  protocol TEXT NOT NULL DEFAULT 'sftp',
  auth_kind TEXT NOT NULL,
  key_path TEXT,
  group_name TEXT,
  tags TEXT NOT NULL DEFAULT '[]',
  secret BLOB,
  last_used_at TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS hosts_by_user ON hosts(user_id);
CREATE TABLE IF NOT EXISTS profiles (
  id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  secret BLOB,
  synced_at TEXT,
  created_at TEXT NOT NULL,
  PRIMARY KEY (user_id, id)
);
CREATE INDEX IF NOT EXISTS profiles_by_user ON profiles(user_id);
CREATE TABLE IF NOT EXISTS host_groups (
  user_id TEXT NOT NULL,
  profile_id TEXT NOT NULL DEFAULT 'default',
  name TEXT NOT NULL,
  icon TEXT NOT NULL,
  color TEXT NOT NULL,
  PRIMARY KEY (user_id, profile_id, name)
);
CREATE TABLE IF NOT EXISTS host_keys (
  host_id TEXT PRIMARY KEY,
  fingerprint TEXT NOT NULL,
  seen_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS snippets (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  title TEXT NOT NULL,
  command BLOB NOT NULL,
  group_name TEXT,
  hotkey INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS snippets_by_user ON snippets(user_id);
CREATE TABLE IF NOT EXISTS history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL,
  host_id TEXT NOT NULL,
  command BLOB NOT NULL,
  at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS history_by_host ON history(user_id, host_id, id DESC);
CREATE TABLE IF NOT EXISTS forwards (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  host_id TEXT NOT NULL,
  label TEXT NOT NULL,
  bind_addr TEXT NOT NULL,
  bind_port INTEGER NOT NULL,
  dest_host TEXT NOT NULL,
  dest_port INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS forwards_by_user ON forwards(user_id);
CREATE TABLE IF NOT EXISTS places (
  user_id TEXT NOT NULL,
  host_id TEXT NOT NULL,
  path TEXT NOT NULL,
  hits INTEGER NOT NULL DEFAULT 1,
  at TEXT NOT NULL,
  PRIMARY KEY (user_id, host_id, path)
);
CREATE TABLE IF NOT EXISTS transfers (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  from_host_id TEXT NOT NULL,
  from_path TEXT NOT NULL,
  to_host_id TEXT NOT NULL,
  to_path TEXT NOT NULL,
  names TEXT NOT NULL,
  hits INTEGER NOT NULL DEFAULT 1,
  at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS transfers_by_user ON transfers(user_id, at DESC);
CREATE TABLE IF NOT EXISTS app_state (
  user_id TEXT NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (user_id, key)
);
CREATE TABLE IF NOT EXISTS net_rules (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  profile_id TEXT NOT NULL DEFAULT 'default',
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  config TEXT NOT NULL,
  secret BLOB,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS net_rules_by_scope ON net_rules(user_id, profile_id);
CREATE TABLE IF NOT EXISTS proxies (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  profile_id TEXT NOT NULL DEFAULT 'default',
  label TEXT NOT NULL,
  protocol TEXT NOT NULL,
  host TEXT NOT NULL,
  port INTEGER NOT NULL,
  username TEXT,
  secret BLOB,
  country TEXT,
  source TEXT NOT NULL DEFAULT 'manual',
  external_id TEXT,
  tags TEXT NOT NULL DEFAULT '[]',
  expires_at TEXT,
  status TEXT NOT NULL DEFAULT 'unknown',
  checked_at TEXT,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS proxies_by_scope ON proxies(user_id, profile_id);
)sql";

// Profile ids were once unique across the whole database, so every account after the
// first could never get its own "default" profile: the key becomes (user, id), keeping
// every row.
constexpr std::string_view kProfilesRebuild = R"sql(
CREATE TABLE profiles_new (
  id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  secret BLOB,
  synced_at TEXT,
  created_at TEXT NOT NULL,
  PRIMARY KEY (user_id, id)
);
INSERT INTO profiles_new (id, user_id, kind, title, secret, synced_at, created_at)
  SELECT id, user_id, kind, title, secret, synced_at, created_at FROM profiles;
DROP TABLE profiles;
ALTER TABLE profiles_new RENAME TO profiles;
CREATE INDEX IF NOT EXISTS profiles_by_user ON profiles(user_id);
)sql";

constexpr std::string_view kHostGroupsRebuild = R"sql(
CREATE TABLE host_groups_new (
  user_id TEXT NOT NULL,
  profile_id TEXT NOT NULL DEFAULT 'default',
  name TEXT NOT NULL,
  icon TEXT NOT NULL,
  color TEXT NOT NULL,
  PRIMARY KEY (user_id, profile_id, name)
);
INSERT INTO host_groups_new (user_id, profile_id, name, icon, color) SELECT user_id, 'default', name, icon, color FROM host_groups;
DROP TABLE host_groups;
ALTER TABLE host_groups_new RENAME TO host_groups;
)sql";

// hosts_by_name serves the host list in its order (the case-blind name), so a listing reads
// the index instead of sorting the whole profile each time; it serves the profile's other
// lookups too, which hosts_by_profile did before.
constexpr std::string_view kIndexStep = R"sql(
DROP INDEX IF EXISTS transfers_same;
CREATE UNIQUE INDEX IF NOT EXISTS transfers_same_v2 ON transfers(user_id, profile_id, from_host_id, from_path, to_host_id, to_path, names);
DROP INDEX IF EXISTS hosts_by_profile;
CREATE INDEX IF NOT EXISTS hosts_by_name ON hosts(user_id, profile_id, name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS forwards_by_profile ON forwards(user_id, profile_id);
DROP INDEX IF EXISTS hosts_origin;
DROP INDEX IF EXISTS proxies_external;
CREATE UNIQUE INDEX IF NOT EXISTS hosts_origin_v2 ON hosts(user_id, profile_id, origin_kind, origin_id) WHERE origin_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS proxies_external_v2 ON proxies(user_id, profile_id, source, external_id) WHERE external_id IS NOT NULL;
)sql";

// The dated marks of deleted hosts, per profile: those this device deleted and those its
// syncs pulled from the vault. A sync carries them in the vault, so another device's copy
// of a deleted host does not bring it back; they go after 90 days (deleted_at, added
// below, is the deletion's time).
constexpr std::string_view kSyncDeletedStep = R"sql(
CREATE TABLE IF NOT EXISTS sync_deleted (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL,
  profile_id TEXT NOT NULL,
  host_id TEXT NOT NULL,
  UNIQUE (user_id, profile_id, host_id)
);
)sql";

constexpr std::string_view kHostColumns[] = {
    "protocol TEXT NOT NULL DEFAULT 'sftp'",
    "profile_id TEXT NOT NULL DEFAULT 'default'",
    "origin_kind TEXT NOT NULL DEFAULT 'manual'",
    "origin_id TEXT",
    "origin_gone_at TEXT",
    "proxy_mode TEXT NOT NULL DEFAULT 'off'",
    "proxy_id TEXT",
    "proxy_tag TEXT",
    "updated_at TEXT NOT NULL DEFAULT ''",
};

Result<bool> has_column(sql::Db& db, std::string_view table, std::string_view column) {
  // PRAGMA arguments cannot be bound; the table name is one of ours.
  auto stmt = QTRY(db.prepare(fmt::format("PRAGMA table_info({})", table)));
  while (QTRY(stmt.step())) {
    if (stmt.text(1) == column) return true;
  }
  return false;
}

// Whether `column` is part of the table's primary key.
Result<bool> in_primary_key(sql::Db& db, std::string_view table, std::string_view column) {
  auto stmt = QTRY(db.prepare(fmt::format("PRAGMA table_info({})", table)));
  while (QTRY(stmt.step())) {
    if (stmt.text(1) == column) return stmt.int64(5) > 0;
  }
  return false;
}

Status schema_steps(sql::Db& db) {
  QTRY(db.exec(kBaseSchema));
  if (!QTRY(in_primary_key(db, "profiles", "user_id"))) QTRY(db.exec(kProfilesRebuild));
  for (auto column : kHostColumns) QTRY(add_column(db, "hosts", column));
  {
    auto fill = QTRY(db.prepare("UPDATE hosts SET updated_at = created_at WHERE updated_at = ''"));
    QTRY(fill.run());
  }
  QTRY(add_column(db, "forwards", "profile_id TEXT NOT NULL DEFAULT 'default'"));
  QTRY(add_column(db, "transfers", "profile_id TEXT NOT NULL DEFAULT 'default'"));
  if (!QTRY(has_column(db, "host_groups", "profile_id"))) QTRY(db.exec(kHostGroupsRebuild));
  QTRY(add_column(db, "users", "totp BLOB"));
  QTRY(add_column(db, "users", "totp_ready INTEGER NOT NULL DEFAULT 0"));
  // The last time step whose one-time code signed the account in: kept here, not only in
  // the server's memory, so a code already used is still refused after a restart.
  QTRY(add_column(db, "users", "totp_step INTEGER NOT NULL DEFAULT 0"));
  QTRY(db.exec(kIndexStep));
  QTRY(db.exec(kSyncDeletedStep));
  if (!QTRY(has_column(db, "sync_deleted", "deleted_at"))) {
    QTRY(add_column(db, "sync_deleted", "deleted_at TEXT NOT NULL DEFAULT ''"));
    // Notes from before the marks were dated: deleted by now, at the latest.
    auto date = QTRY(db.prepare("UPDATE sync_deleted SET deleted_at = ?1 WHERE deleted_at = ''"));
    date.bind_all(now());
    QTRY(date.run());
  }
  return {};
}

}  // namespace

Status add_column(sql::Db& db, std::string_view table, std::string_view definition) {
  // The definition starts with the column's name; a column already there is left as it is.
  const std::string_view column = definition.substr(0, definition.find(' '));
  if (QTRY(has_column(db, table, column))) return {};
  return db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {}", table, definition));
}

Status migrate(sql::Db& db) {
  QTRY(db.exec("PRAGMA journal_mode = WAL"));
  QTRY(db.exec("PRAGMA foreign_keys = ON"));
  // Pages stay in the connection's cache up to 32 MiB (SQLite's own default is 2 MiB): a
  // catalogue of ten thousand hosts is a few MiB, and above the cache every listing read
  // each page back from the file, one system call per page. The cache grows only as far
  // as the data does.
  QTRY(db.exec("PRAGMA cache_size = -32768"));
  auto tx = QTRY(sql::Transaction::begin(db));
  QTRY(schema_steps(db));
  return tx.commit();
}

}  // namespace quorl::store
