// Per-user settings (app_state) and trusted host keys.
#include "store/record_text.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace quorl::store {
namespace {

// Keeps per-user values in app_state as plain text, JSON folder maps or sealed text, and one
// accepted fingerprint per host in host_keys. A folder map is read whole, changed in memory and
// written back whole under one hold of the lock. A sealed setting goes from text through the key's
// seal to base64 on its way in, and back in reverse order. The _locked methods work on a database
// the caller has already locked, while get_state and set_state take the lock themselves, so a
// write that depends on a read uses the _locked pair inside a single hold.
constexpr std::string_view kHomes = "homes";
constexpr std::string_view kLastPaths = "last_paths";
constexpr std::string_view kDevice = "device";
constexpr std::string_view kServer = "server";
constexpr std::string_view kPublish = "publish";
constexpr std::string_view kSyncPassphrase = "sync_passphrase";
constexpr std::string_view kSyncAuto = "sync_auto";
constexpr std::string_view kSyncLastAt = "sync_last_at";
constexpr std::string_view kAssistant = "assistant";
constexpr std::string_view kAssistantHistory = "assistant_history";
constexpr std::string_view kProxyline = "proxyline";
// The key in the homes map whose folder serves servers without a folder of their own. This machine
// does not fall back to it.
constexpr std::string_view kAnyHost = "*";

// The key is copied because a map with the default comparator cannot be searched by a string_view.
// A missing key gives none, which differs from a stored empty text.
std::optional<std::string> entry(const record_text::FolderMap& map, std::string_view key) {
  if (auto it = map.find(std::string(key)); it != map.end()) return it->second;
  return std::nullopt;
}

}  // namespace

// ---- generic ------------------------------------------------------------------------

Result<std::optional<std::string>> Store::state_locked(sql::Db& db, std::string_view user_id, std::string_view key) {
  auto stmt = QTRY(db.prepare("SELECT value FROM app_state WHERE user_id = ?1 AND key = ?2"));
  stmt.bind_all(user_id, key);
  // No row means the setting was never saved or has been cleared; a row with an empty value still
  // comes back as a text.
  if (!QTRY(stmt.step())) return std::nullopt;
  return stmt.text(0);
}

Status Store::set_state_locked(sql::Db& db, std::string_view user_id, std::string_view key, std::string_view value) {
  // The conflict target is the table's primary key, so a second save replaces the value in place
  // and a user has at most one row per key.
  auto stmt = QTRY(db.prepare(
      "INSERT INTO app_state (user_id, key, value) VALUES (?1, ?2, ?3)\n"
      "ON CONFLICT(user_id, key) DO UPDATE SET value = excluded.value"));
  stmt.bind_all(user_id, key, value);
  return stmt.run();
}

Result<std::optional<std::string>> Store::get_state(std::string_view user_id, std::string_view key) {
  auto g = QTRY(lock());
  return state_locked(g.db(), user_id, key);
}

Status Store::set_state(std::string_view user_id, std::string_view key, std::string_view value) {
  auto g = QTRY(lock());
  return set_state_locked(g.db(), user_id, key, value);
}

Status Store::clear_state(std::string_view user_id, std::string_view key) {
  auto g = QTRY(lock());
  auto stmt = QTRY(g.db().prepare("DELETE FROM app_state WHERE user_id = ?1 AND key = ?2"));
  stmt.bind_all(user_id, key);
  return stmt.run();
}

// ---- folder maps ----------------------------------------------------------------------

namespace {

// A value that is not a JSON object of texts reads as an empty map; the next write
// replaces it.
record_text::FolderMap folder_map(const std::optional<std::string>& value) {
  // A user who has saved nothing yet starts from an empty map as well.
  if (!value) return {};
  return record_text::read_folder_map(*value).value_or(record_text::FolderMap{});
}

}  // namespace

Result<std::pair<std::optional<std::string>, std::optional<std::string>>> Store::home(std::string_view user_id,
                                                                                     std::string_view host_id) {
  auto g = QTRY(lock());
  auto homes = folder_map(QTRY(state_locked(g.db(), user_id, kHomes)));
  // The second text is the shared server folder, which does not apply to this machine, so it stays
  // empty here even when one is set.
  if (host_id == kLocalHostId) return std::make_pair(entry(homes, kLocalHostId), std::optional<std::string>{});
  return std::make_pair(entry(homes, host_id), entry(homes, kAnyHost));
}

Status Store::set_home(std::string_view user_id, std::string_view host_id, std::optional<std::string_view> folder) {
  auto g = QTRY(lock());
  auto homes = folder_map(QTRY(state_locked(g.db(), user_id, kHomes)));
  // No folder and a folder of blanks mean the same thing: both drop the host's entry, so
  // start_path goes on to its next choice. For example, "  /srv " is kept as "/srv", while "   "
  // removes the entry.
  auto trimmed = folder ? util::trim(*folder) : std::string_view{};
  if (!trimmed.empty())
    homes[std::string(host_id)] = std::string(trimmed);
  else
    homes.erase(std::string(host_id));
  return set_state_locked(g.db(), user_id, kHomes, record_text::write_folder_map(homes));
}

Status Store::record_last_path(std::string_view user_id, std::string_view host_id, std::string_view folder) {
  auto g = QTRY(lock());
  // The whole map is rewritten, so the read and the write must share one hold of the lock, or a
  // folder recorded for another host in between would be lost. The folder is stored as given,
  // without trimming.
  auto paths = folder_map(QTRY(state_locked(g.db(), user_id, kLastPaths)));
  paths[std::string(host_id)] = std::string(folder);
  return set_state_locked(g.db(), user_id, kLastPaths, record_text::write_folder_map(paths));
}

Result<std::optional<std::string>> Store::start_path(std::string_view user_id, std::string_view host_id) {
  auto g = QTRY(lock());
  auto homes = folder_map(QTRY(state_locked(g.db(), user_id, kHomes)));
  // A folder set for the host wins over the last one visited, and that wins over the shared server
  // folder. With homes {"*": "/srv"} and last paths {"a": "/var/log"}, host "a" starts in
  // "/var/log" and host "b" in "/srv".
  if (auto own = entry(homes, host_id)) return own;
  auto paths = folder_map(QTRY(state_locked(g.db(), user_id, kLastPaths)));
  if (auto last = entry(paths, host_id)) return last;
  // This machine has no shared or built-in folder to fall back to, so none leaves the choice to
  // the caller.
  if (host_id == kLocalHostId) return std::nullopt;
  return entry(homes, kAnyHost).value_or(std::string(kDefaultServerHome));
}

Result<std::pair<std::string, std::optional<std::string>>> Store::default_homes(std::string_view user_id) {
  auto g = QTRY(lock());
  auto homes = folder_map(QTRY(state_locked(g.db(), user_id, kHomes)));
  // The server folder has a value even when nothing is saved, thanks to the built-in default; the
  // local one may be none.
  return std::make_pair(entry(homes, kAnyHost).value_or(std::string(kDefaultServerHome)), entry(homes, kLocalHostId));
}

Result<std::string> Store::device_id(std::string_view user_id) {
  auto g = QTRY(lock());
  // The id is made on the first call and kept from then on. Looking it up and storing it under one
  // hold means two first calls cannot end up with different ids.
  if (auto stored = QTRY(state_locked(g.db(), user_id, kDevice))) return *stored;
  auto id = QTRY(util::new_id());
  QTRY(set_state_locked(g.db(), user_id, kDevice, id));
  return id;
}

// ---- sealed settings ------------------------------------------------------------------

Result<Secret> Store::open_sealed_setting(std::string_view text) {
  // Undoes save_sealed_setting: base64 first, then the key. Text that fails at either step is an
  // error, not an absent setting.
  auto bytes = QTRY(util::decode_base64(text));
  return key_.open(bytes);
}

Result<std::optional<std::string>> Store::sealed_setting(std::string_view user_id, std::string_view key) {
  // The text returned is still sealed; callers pass it to open_sealed_setting, by which time
  // get_state has released the lock.
  return get_state(user_id, key);
}

Status Store::save_sealed_setting(std::string_view user_id, std::string_view key, std::string_view plain) {
  // Sealing comes before the write, so a failure here leaves the earlier value untouched. The
  // sealed bytes become base64 because the value column holds text.
  auto sealed = QTRY(key_.seal(plain));
  return set_state(user_id, key, util::encode_base64(sealed));
}

Result<std::optional<ServerAccount>> Store::server_account(std::string_view user_id) {
  auto stored = QTRY(sealed_setting(user_id, kServer));
  // No account is a normal answer, while a stored account that does not open or read is an error.
  if (!stored) return std::nullopt;
  auto plain = QTRY(open_sealed_setting(*stored));
  return QTRY(record_text::read_server_account(plain.view()));
}

Status Store::save_server_account(std::string_view user_id, const ServerAccount& account) {
  Secret text(record_text::write(account));
  return save_sealed_setting(user_id, kServer, text.view());
}

Status Store::forget_server_account(std::string_view user_id) {
  // The publish setting goes along with the account; if the first delete fails, it is left in
  // place.
  QTRY(clear_state(user_id, kServer));
  return clear_state(user_id, kPublish);
}

Result<std::optional<Secret>> Store::sync_passphrase(std::string_view user_id) {
  auto stored = QTRY(sealed_setting(user_id, kSyncPassphrase));
  if (!stored) return std::nullopt;
  // The passphrase is sealed as it is, without a JSON wrapper, so the opened text is the
  // passphrase itself.
  return QTRY(open_sealed_setting(*stored));
}

Status Store::save_sync_passphrase(std::string_view user_id, std::string_view passphrase) {
  return save_sealed_setting(user_id, kSyncPassphrase, passphrase);
}

Result<bool> Store::sync_auto(std::string_view user_id) {
  auto stored = QTRY(get_state(user_id, kSyncAuto));
  // Only the exact text "1" turns it on; a missing row or any other value reads as off.
  return stored && *stored == "1";
}

Status Store::set_sync_last_at(std::string_view user_id) { return set_state(user_id, kSyncLastAt, now()); }

Result<AssistantConfig> Store::assistant_config(std::string_view user_id) {
  auto stored = QTRY(sealed_setting(user_id, kAssistant));
  // A user who saved nothing gets the default settings, so callers need not handle an absent
  // record. A record that is there but does not open is still an error.
  if (!stored) return AssistantConfig{};
  auto plain = QTRY(open_sealed_setting(*stored));
  return record_text::read_assistant_config(plain.view());
}

Status Store::save_assistant_config(std::string_view user_id, const AssistantConfig& config) {
  Secret text(record_text::write(config));
  return save_sealed_setting(user_id, kAssistant, text.view());
}

namespace {

// A prompt list that does not read counts as empty.
std::vector<std::string> prompt_list(std::string_view text) {
  return record_text::read_text_list(text).value_or(std::vector<std::string>{});
}

}  // namespace

Result<std::vector<std::string>> Store::assistant_history(std::string_view user_id) {
  auto stored = QTRY(sealed_setting(user_id, kAssistantHistory));
  if (!stored) return std::vector<std::string>{};
  auto plain = QTRY(open_sealed_setting(*stored));
  return prompt_list(plain.view());
}

Status Store::remember_assistant_prompt(std::string_view user_id, std::string_view prompt) {
  // Read, append and write under one hold of the mutex so that two prompts remembered
  // at once both stay.
  auto g = QTRY(lock());
  std::vector<std::string> prompts;
  // A list that cannot be opened stops here with the stored row unchanged, whereas one that opens
  // but does not parse counts as empty and is replaced below.
  if (auto stored = QTRY(state_locked(g.db(), user_id, kAssistantHistory))) {
    auto plain = QTRY(open_sealed_setting(*stored));
    prompts = prompt_list(plain.view());
  }
  prompts.emplace_back(prompt);
  // The oldest prompts sit at the front and go first. With a limit of 3, a, b, c, d becomes b, c,
  // d. The size check also keeps end() minus the limit from pointing before the start of a shorter
  // list.
  if (prompts.size() > kAssistantPromptsKept)
    prompts.erase(prompts.begin(), prompts.end() - static_cast<std::ptrdiff_t>(kAssistantPromptsKept));
  // The joined list holds the prompts in clear, so it is kept in a Secret until it has been
  // sealed.
  Secret text(record_text::write_text_list(prompts));
  auto sealed = QTRY(key_.seal(text.view()));
  return set_state_locked(g.db(), user_id, kAssistantHistory, util::encode_base64(sealed));
}

Result<ProxyLineConfig> Store::proxyline_config(std::string_view user_id) {
  auto stored = QTRY(sealed_setting(user_id, kProxyline));
  if (!stored) return ProxyLineConfig{};
  auto plain = QTRY(open_sealed_setting(*stored));
  return record_text::read_proxyline_config(plain.view());
}

Status Store::save_proxyline_config(std::string_view user_id, const ProxyLineConfig& config) {
  Secret text(record_text::write(config));
  return save_sealed_setting(user_id, kProxyline, text.view());
}

// ---- trusted host keys ------------------------------------------------------------------

Result<bool> Store::check_host_key(std::string_view host_id, std::string_view fingerprint) {
  auto g = QTRY(lock());
  {
    auto stmt = QTRY(g.db().prepare("SELECT fingerprint FROM host_keys WHERE host_id = ?1"));
    stmt.bind_all(host_id);
    // A known host is compared with the stored fingerprint, and a mismatch returns false without
    // changing the row, so a new key does not replace the accepted one.
    if (QTRY(stmt.step())) return stmt.text(0) == fingerprint;
  }
  // The first fingerprint seen for a host is stored and accepted. The lock is held since the
  // lookup, so two first connections cannot both find no row and collide on the primary key. The
  // row carries no user, so acceptance is shared by all users of that host id.
  auto insert = QTRY(g.db().prepare("INSERT INTO host_keys (host_id, fingerprint, seen_at) VALUES (?1, ?2, ?3)"));
  insert.bind_all(host_id, fingerprint, now());
  QTRY(insert.run());
  return true;
}

}  // namespace quorl::store
