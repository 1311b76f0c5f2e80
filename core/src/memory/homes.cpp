/*
 * Chooses the folder a session on a host starts in, from two per-user maps of host id to folder
 * that are stored as text through State. One map holds folders set by the user, the other the
 * folder last recorded for each host. Writers read the whole map, change one entry and write it
 * all back under a single lock, so that two writers cannot drop each other's entries. Readers
 * apply the fallbacks, so a built-in default is never stored.
 */
#include "memory/homes.hpp"

#include "store/database.hpp"
#include "store/record_text.hpp"
#include "store/scope.hpp"
#include "store/state.hpp"
#include "util/text.hpp"

namespace quorl::memory {

namespace record_text = store::record_text;
using store::kLocalHostId;
using store::State;

namespace {

// These two strings are the keys of saved state; changing one would leave the maps already stored
// under it unread.
constexpr std::string_view kHomes = "homes";
constexpr std::string_view kLastPaths = "last_paths";
// An ordinary key in the homes map, looked up literally beside the real host ids and never matched
// as a pattern.
constexpr std::string_view kAnyHost = "*";

std::optional<std::string> entry(const record_text::FolderMap& map, std::string_view key) {
  if (auto it = map.find(std::string(key)); it != map.end()) return it->second;
  return std::nullopt;
}

// A value that is not a JSON object of texts reads as an empty map; the next write
// replaces it.
record_text::FolderMap folder_map(const std::optional<std::string>& value) {
  if (!value) return {};
  return record_text::read_folder_map(*value).value_or(record_text::FolderMap{});
}

}  // namespace

Result<std::pair<std::optional<std::string>, std::optional<std::string>>> Homes::get(std::string_view user_id,
                                                                                     std::string_view host_id) {
  auto g = QTRY(db_.lock());
  auto homes = folder_map(QTRY(State::read(g.sql(), user_id, kHomes)));
  if (host_id == kLocalHostId) return std::make_pair(entry(homes, kLocalHostId), std::optional<std::string>{});
  // No built-in default is filled in here, so a caller can tell an unset default from a chosen
  // one; defaults() does fill it in.
  return std::make_pair(entry(homes, host_id), entry(homes, kAnyHost));
}

Status Homes::set(std::string_view user_id, std::string_view host_id, std::optional<std::string_view> folder) {
  auto g = QTRY(db_.lock());
  auto homes = folder_map(QTRY(State::read(g.sql(), user_id, kHomes)));
  // An absent folder becomes an empty view, so absent and blank both take the erase branch.
  // Erasing a missing key does nothing.
  auto trimmed = folder ? util::trim(*folder) : std::string_view{};
  if (!trimmed.empty())
    homes[std::string(host_id)] = std::string(trimmed);
  else
    homes.erase(std::string(host_id));
  return State::write(g.sql(), user_id, kHomes, record_text::write_folder_map(homes));
}

Status Homes::record_last(std::string_view user_id, std::string_view host_id, std::string_view folder) {
  auto g = QTRY(db_.lock());
  auto paths = folder_map(QTRY(State::read(g.sql(), user_id, kLastPaths)));
  paths[std::string(host_id)] = std::string(folder);
  return State::write(g.sql(), user_id, kLastPaths, record_text::write_folder_map(paths));
}

// With homes {"*": "/srv"} and last paths {"a": "/tmp"}, host "a" starts in "/tmp" and host "b" in
// "/srv". Without the "*" entry, "b" gets "/var". The local host with no entry in either map gets
// nothing.
Result<std::optional<std::string>> Homes::start(std::string_view user_id, std::string_view host_id) {
  auto g = QTRY(db_.lock());
  auto homes = folder_map(QTRY(State::read(g.sql(), user_id, kHomes)));
  if (auto own = entry(homes, host_id)) return own;
  auto paths = folder_map(QTRY(State::read(g.sql(), user_id, kLastPaths)));
  if (auto last = entry(paths, host_id)) return last;
  if (host_id == kLocalHostId) return std::nullopt;
  return entry(homes, kAnyHost).value_or(std::string(kDefaultServerHome));
}

Result<std::pair<std::string, std::optional<std::string>>> Homes::defaults(std::string_view user_id) {
  auto g = QTRY(db_.lock());
  auto homes = folder_map(QTRY(State::read(g.sql(), user_id, kHomes)));
  // The server half always has a value, while the local half stays empty until the user sets one.
  return std::make_pair(entry(homes, kAnyHost).value_or(std::string(kDefaultServerHome)), entry(homes, kLocalHostId));
}

}  // namespace quorl::memory
