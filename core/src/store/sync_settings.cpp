/*
 * Maps each sync setting to a key in State, sealing the account and passphrase and leaving the
 * rest plain. The account is also turned into record text before sealing and parsed after
 * unsealing.
 */
#include "store/sync_settings.hpp"

#include "store/clock.hpp"
#include "store/database.hpp"
#include "store/record_text.hpp"
#include "util/ids.hpp"

namespace quorl::store {
namespace {

// These names are stored in the database: renaming one leaves existing values unread. The sync
// client also reads "sync_auto" by its literal text.
constexpr std::string_view kDevice = "device";
constexpr std::string_view kServer = "server";
constexpr std::string_view kPublish = "publish";
constexpr std::string_view kSyncPassphrase = "sync_passphrase";
constexpr std::string_view kSyncAuto = "sync_auto";
constexpr std::string_view kSyncLastAt = "sync_last_at";

}  // namespace

Result<std::string> SyncSettings::device_id(std::string_view user_id) {
  // One hold of the mutex spans the read and the write, so a second caller finds the first one's
  // id; hence State's static functions.
  auto g = QTRY(db_.lock());
  if (auto stored = QTRY(State::read(g.sql(), user_id, kDevice))) return *stored;
  auto id = QTRY(util::new_id());
  QTRY(State::write(g.sql(), user_id, kDevice, id));
  return id;
}

Result<std::optional<model::ServerAccount>> SyncSettings::account(std::string_view user_id) {
  auto plain = QTRY(state_.get_sealed(user_id, kServer));
  if (!plain) return std::nullopt;
  return QTRY(record_text::read_server_account(plain->view()));
}

Status SyncSettings::save_account(std::string_view user_id, const model::ServerAccount& account) {
  Secret text(record_text::write(account));
  return state_.set_sealed(user_id, kServer, text.view());
}

Status SyncSettings::forget_account(std::string_view user_id) {
  // Two separate deletions: if this one fails, the publish key stays. The passphrase is kept
  // either way.
  QTRY(state_.clear(user_id, kServer));
  return state_.clear(user_id, kPublish);
}

Result<std::optional<Secret>> SyncSettings::passphrase(std::string_view user_id) {
  return state_.get_sealed(user_id, kSyncPassphrase);
}

Status SyncSettings::save_passphrase(std::string_view user_id, std::string_view passphrase) {
  return state_.set_sealed(user_id, kSyncPassphrase, passphrase);
}

Result<bool> SyncSettings::auto_sync(std::string_view user_id) {
  auto stored = QTRY(state_.get(user_id, kSyncAuto));
  return stored && *stored == "1";
}

Status SyncSettings::set_last_at(std::string_view user_id) { return state_.set(user_id, kSyncLastAt, now()); }

}  // namespace quorl::store
