#include "sync/settings.hpp"

#include <algorithm>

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

Result<std::string> Settings::device_id(std::string_view user_id) {
  auto g = QTRY(db_.lock());
  if (auto stored = QTRY(store::State::read(g.sql(), user_id, kDevice))) return *stored;
  auto id = QTRY(util::new_id());
  QTRY(store::State::write(g.sql(), user_id, kDevice, id));
  return id;
}

Result<std::optional<model::ServerAccount>> Settings::account(std::string_view user_id) {
  auto plain = QTRY(state_.get_sealed(user_id, kServer));
  if (!plain) return std::nullopt;
  return QTRY(store::record_text::read_server_account(plain->view()));
}

Status Settings::save_account(std::string_view user_id, const model::ServerAccount& account) {
  Secret text(store::record_text::write(account));
  return state_.set_sealed(user_id, kServer, text.view());
}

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

Result<bool> Settings::auto_sync(std::string_view user_id) {
  auto stored = QTRY(state_.get(user_id, kSyncAuto));
  return stored && *stored == "1";
}

Status Settings::set_last_at(std::string_view user_id) { return state_.set(user_id, kSyncLastAt, store::now()); }

Result<Settings::Deleted> Settings::deleted_since_push(const store::Scope& scope) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("SELECT seq, host_id FROM sync_deleted WHERE user_id = ?1 AND profile_id = ?2"));
  stmt.bind_all(scope.user_id, scope.profile_id);
  Deleted out;
  while (QTRY(stmt.step())) {
    out.upto = std::max(out.upto, stmt.int64(0));
    out.ids.insert(stmt.text(1));
  }
  return out;
}

Status Settings::forget_deleted(const store::Scope& scope, std::int64_t upto) {
  auto g = QTRY(db_.lock());
  auto stmt = QTRY(g.sql().prepare("DELETE FROM sync_deleted WHERE user_id = ?1 AND profile_id = ?2 AND seq <= ?3"));
  stmt.bind_all(scope.user_id, scope.profile_id, upto);
  return stmt.run();
}

}  // namespace quorl::sync
