/*
 * Keeps what sync remembers for a user between runs, in the program's own database. Per-user
 * values sit under fixed keys in the state table; the account record and the pass phrase go
 * through its sealed calls, the plain flags and times do not. Deletion marks are rows of
 * `sync_deleted`, held per user and profile, with at most one time kept for a host by the merge
 * here. A failed database step ends the method early through QTRY and reaches the caller as its
 * error.
 */
#include "sync/settings.hpp"

#include <algorithm>
#include <utility>

#include "store/clock.hpp"
#include "store/database.hpp"
#include "store/record_text.hpp"
#include "util/ids.hpp"

namespace quorl::sync {
namespace {

constexpr std::string_view kDevice = "device";
constexpr std::string_view kServer = "server";
constexpr std::string_view kPublish = "publish";
constexpr std::string_view kSyncPassphrase = "sync_passphrase";
constexpr std::string_view kSyncAuto = "sync_auto";
constexpr std::string_view kSyncLastAt = "sync_last_at";

}  // namespace

// Made on first use and the same from then on. The lookup and the write share one lock, so two
// callers cannot each store an id of their own.
Result<std::string> Settings::device_id(std::string_view user_id) {
  auto g = QTRY(db_.lock());
  if (auto stored = QTRY(store::State::read(g.sql(), user_id, kDevice))) return *stored;
  auto id = QTRY(util::new_id());
  QTRY(store::State::write(g.sql(), user_id, kDevice, id));
  return id;
}

// None means no account is stored; a record that cannot be opened or parsed is an error instead,
// so callers can tell the two apart.
Result<std::optional<model::ServerAccount>> Settings::account(std::string_view user_id) {
  auto plain = QTRY(state_.get_sealed(user_id, kServer));
  if (!plain) return std::nullopt;
  return QTRY(store::record_text::read_server_account(plain->view()));
}

Status Settings::save_account(std::string_view user_id, const model::ServerAccount& account) {
  Secret text(store::record_text::write(account));
  return state_.set_sealed(user_id, kServer, text.view());
}

// Clears the publish entry along with the account. The pass phrase and the automatic sync choice
// stay.
Status Settings::forget_account(std::string_view user_id) {
  QTRY(state_.clear(user_id, kServer));
  return state_.clear(user_id, kPublish);
}

Result<std::optional<Secret>> Settings::passphrase(std::string_view user_id) {
  return state_.get_sealed(user_id, kSyncPassphrase);
}

Status Settings::save_passphrase(std::string_view user_id, std::string_view passphrase) {
  return state_.set_sealed(user_id, kSyncPassphrase, passphrase);
}

// Only the exact text "1" means on; a value that was never set reads as off.
Result<bool> Settings::auto_sync(std::string_view user_id) {
  auto stored = QTRY(state_.get(user_id, kSyncAuto));
  return stored && *stored == "1";
}

Status Settings::set_last_at(std::string_view user_id) { return state_.set(user_id, kSyncLastAt, store::now()); }

Result<std::vector<model::DeletionMark>> Settings::deletion_marks(const store::Scope& scope) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare(
      "SELECT host_id, deleted_at FROM sync_deleted WHERE user_id = ?1 AND profile_id = ?2 ORDER BY host_id"));
  stmt.bind_all(scope.user_id, scope.profile_id);
  std::vector<model::DeletionMark> out;
  while (QTRY(stmt.step())) out.push_back(model::DeletionMark{stmt.text(0), stmt.text(1)});
  return out;
}

// Merges marks so that the later deletion of a host wins: with 10:00 stored, an incoming 10:05
// replaces it and 09:55 changes nothing.
Status Settings::keep_marks(const store::Scope& scope, const std::vector<model::DeletionMark>& marks) {
  return db_.transaction([&](store::sql::Db& db) -> Status {
    for (const auto& mark : marks) {
      const auto at = store::parse_time(mark.deletedAt);
      // A mark whose time does not parse cannot be ordered, so it is passed over and the rest
      // still go in.
      if (!at) continue;
      auto look = QTRY(db.prepare(
          "SELECT deleted_at FROM sync_deleted WHERE user_id = ?1 AND profile_id = ?2 AND host_id = ?3"));
      look.bind_all(scope.user_id, scope.profile_id, mark.id);
      if (QTRY(look.step())) {
        // Instants, not texts: the fraction's length varies.
        const auto kept = store::parse_time(look.text_view(0));
        // Equal times keep the row, so merging the same marks again writes nothing. A stored time
        // that does not parse gives way to the incoming one.
        if (kept && *kept >= *at) continue;
        auto change = QTRY(db.prepare(
            "UPDATE sync_deleted SET deleted_at = ?4 WHERE user_id = ?1 AND profile_id = ?2 AND host_id = ?3"));
        change.bind_all(scope.user_id, scope.profile_id, mark.id, mark.deletedAt);
        QTRY(change.run());
      } else {
        auto add = QTRY(db.prepare(
            "INSERT INTO sync_deleted (user_id, profile_id, host_id, deleted_at) VALUES (?1, ?2, ?3, ?4)"));
        add.bind_all(scope.user_id, scope.profile_id, mark.id, mark.deletedAt);
        QTRY(add.run());
      }
    }
    return Status{};
  });
}

// Ids without a mark are no error: the DELETE just matches no row.
Status Settings::drop_marks(const store::Scope& scope, const std::vector<std::string>& host_ids) {
  return db_.transaction([&](store::sql::Db& db) -> Status {
    for (const auto& id : host_ids) {
      auto stmt = QTRY(db.prepare("DELETE FROM sync_deleted WHERE user_id = ?1 AND profile_id = ?2 AND host_id = ?3"));
      stmt.bind_all(scope.user_id, scope.profile_id, id);
      QTRY(stmt.run());
    }
    return Status{};
  });
}

Status Settings::drop_marks_before(const store::Scope& scope, store::TimePoint before) {
  std::vector<std::string> old;
  for (const auto& mark : QTRY(deletion_marks(scope))) {
    const auto at = store::parse_time(mark.deletedAt);
    // A mark dated exactly `before` stays. One with an unreadable time goes too, since it would
    // otherwise never age out.
    if (!at || *at < before) old.push_back(mark.id);
  }
  if (old.empty()) return {};
  return drop_marks(scope, old);
}

}  // namespace quorl::sync
