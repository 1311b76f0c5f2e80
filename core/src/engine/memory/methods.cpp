// The user's working memory: snippets, command history, visited places, remembered
// transfers and start folders.
#include <algorithm>

#include "engine/memory/params.hpp"
#include "engine/methods.hpp"
#include "engine/replies.hpp"
#include "engine/terminals/terminals.hpp"
#include "memory/history.hpp"
#include "memory/homes.hpp"
#include "memory/places.hpp"
#include "memory/snippets.hpp"
#include "memory/transfers.hpp"
#include "records/inputs.hpp"
#include "rpc/params.hpp"
#include "store/store.hpp"
#include "util/text.hpp"

namespace quorl::engine::memory {

namespace {

using rpc::IdParam;

// Host key passed to Places and Homes when a request has no hostId. The history methods do not use
// it, because a missing host means every host there.
constexpr std::string_view kThisMachine = "local";

// A missing limit gives the default; a given one is lowered to the bound, 0 included as is.
std::uint64_t limit_of(const std::optional<std::uint64_t>& limit, std::uint64_t fallback, std::uint64_t bound) {
  // With fallback 200 and bound 1000, no limit gives 200, 5000 gives 1000 and 0 stays 0. The
  // fallback itself is not checked against the bound.
  return limit ? std::min(*limit, bound) : fallback;
}

// The view points into host_id's own string, so the optional must outlive every use of the result.
// An empty but present hostId is passed on as it is, not turned into the local key.
std::string_view host_or_local(const std::optional<std::string>& host_id) {
  return host_id ? std::string_view(*host_id) : kThisMachine;
}

// ---- snippets ----------------------------------------------------------------------------

Reply snippets_list(Call& call) { return form(QTRY(quorl::memory::Snippets(call.store().database()).list(call.user->id))); }

Reply snippets_create(Call& call, model::SnippetInput& input) {
  return form(QTRY(quorl::memory::Snippets(call.store().database()).create(call.user->id, input)));
}

// The snippet's id comes from call.id because SnippetInput is the whole parameter record; the row
// in add_methods lists the Id gate for that reason.
Reply snippets_update(Call& call, model::SnippetInput& input) {
  return form(QTRY(quorl::memory::Snippets(call.store().database()).update(call.user->id, call.id, input)));
}

// Unlike the update, the id arrives as an ordinary parameter here, so this row needs no Id gate.
Reply snippets_delete(Call& call, IdParam& param) {
  QTRY(quorl::memory::Snippets(call.store().database()).remove(call.user->id, param.id));
  return nullptr;
}

// ---- command history ---------------------------------------------------------------------

Reply history_list(Call& call, HistoryList& param) {
  // Stays unset unless there is something to search for: a query of blanks trims to nothing and
  // lists without a filter, while " git " filters by "git".
  std::optional<std::string_view> query;
  if (param.query) {
    auto trimmed = util::trim(*param.query);
    if (!trimmed.empty()) query = trimmed;
  }
  std::optional<std::string_view> host;
  // No fallback to the local key here: an unset host has to reach History as none to cover every
  // host.
  if (param.hostId) host = *param.hostId;
  auto entries = QTRY(quorl::memory::History(call.store().database()).list(call.user->id, host, query, limit_of(param.limit, 200, 1000)));
  return form(entries);
}

// The host is looked up from the session on this connection rather than taken from the request. If
// that lookup fails, the handler ends with its error and nothing is recorded.
Reply history_record(Call& call, HistoryRecord& param) {
  auto host = QTRY(terminals::part(*call.conn).host(param.sessionId));
  // The command stays wrapped in its Secret until this point, where only a view of it is opened
  // for trimming and storing.
  QTRY(quorl::memory::History(call.store().database()).add(call.user->id, host, util::trim(param.command.view())));
  return nullptr;
}

// A request without hostId clears the user's history on every host, so the missing value must not
// be replaced by a default.
Reply history_clear(Call& call, HistoryClear& param) {
  std::optional<std::string_view> host;
  if (param.hostId) host = *param.hostId;
  QTRY(quorl::memory::History(call.store().database()).clear(call.user->id, host));
  return nullptr;
}

// ---- places ------------------------------------------------------------------------------

Reply places_list(Call& call, PlaceList& param) {
  // The value is at most 50 by now, so the cast to a signed number cannot overflow.
  const auto limit = static_cast<std::int64_t>(limit_of(param.limit, 10, 50));
  return form(QTRY(quorl::memory::Places(call.store().database()).list(call.user->id, host_or_local(param.hostId), limit)));
}

// Host key and trimmed path together name the place; places_forget has to derive both in the same
// way to reach what was stored here.
Reply places_visit(Call& call, PlaceVisit& param) {
  QTRY(quorl::memory::Places(call.store().database()).visit(call.user->id, host_or_local(param.hostId), util::trim(param.path)));
  return nullptr;
}

// Takes the same record as the visit and trims alike, so a path visited as " /srv " can be
// forgotten as "/srv".
Reply places_forget(Call& call, PlaceVisit& param) {
  QTRY(quorl::memory::Places(call.store().database()).forget(call.user->id, host_or_local(param.hostId), util::trim(param.path)));
  return nullptr;
}

// ---- remembered transfers ----------------------------------------------------------------

Reply transfers_list(Call& call, TransferList& param) {
  // Remembered transfers belong to the call's scope, not to the user id as the other families here
  // do. The count is at most 40, so the cast keeps its value.
  const auto limit = static_cast<std::int64_t>(transfer_list_count(param));
  return form(QTRY(quorl::memory::Transfers(call.store().database()).list(*call.scope, limit)));
}

Reply transfers_note(Call& call, model::TransferMove& move) {
  return form(QTRY(quorl::memory::Transfers(call.store().database()).note(*call.scope, move)));
}

Reply transfers_forget(Call& call, IdParam& param) {
  QTRY(quorl::memory::Transfers(call.store().database()).forget(*call.scope, param.id));
  return nullptr;
}

// ---- start folders -----------------------------------------------------------------------

json::Value text_or_null(const std::optional<std::string>& text) {
  // A missing text becomes JSON null, which keeps the key in the reply instead of dropping it.
  if (!text) return nullptr;
  return json::Value(*text);
}

Reply home_get(Call& call, HomeGet& param) {
  auto [own, any] = QTRY(quorl::memory::Homes(call.store().database()).get(call.user->id, host_or_local(param.hostId)));
  json::Object out;
  // The host's own folder wins over the general one: own "/srv" and any "/home" give "/srv", no
  // own gives "/home", and neither gives null. Both parts are also returned, so the caller can
  // tell where the path came from.
  out["path"] = text_or_null(own ? own : any);
  out["own"] = text_or_null(own);
  out["any"] = text_or_null(any);
  return out;
}

Reply home_set(Call& call, HomeSet& param) {
  // The global flag is tested first, so a hostId sent along with it is ignored.
  const std::string_view key = param.global ? std::string_view("*") : host_or_local(param.hostId);
  // Left unset when the request has no path; that none is what tells Homes to remove the folder.
  std::optional<std::string_view> path;
  if (param.path) path = *param.path;
  QTRY(quorl::memory::Homes(call.store().database()).set(call.user->id, key, path));
  return nullptr;
}

// Goes through record_last, apart from the set used by home.set, but under the same host key that
// home_get looks up.
Reply home_visit(Call& call, HomeVisit& param) {
  QTRY(quorl::memory::Homes(call.store().database()).record_last(call.user->id, host_or_local(param.hostId), param.path));
  return nullptr;
}

Reply home_defaults(Call& call) {
  auto [servers, local] = QTRY(quorl::memory::Homes(call.store().database()).defaults(call.user->id));
  json::Object out;
  out["servers"] = servers;
  // The local folder may be missing and then shows as null; the servers value goes in unchanged.
  out["local"] = text_or_null(local);
  return out;
}

}  // namespace

// The gates must match what each handler reads: call.user and call.scope are dereferenced without
// a check, so those rows list User or Scope. A handler that takes a record also needs Params, and
// the record type named in the row must be the handler's parameter type.
void add_methods(MethodTable& table) {
  using enum Gate;
  table.add(row<&snippets_list>("snippets.list", {User}));
  table.add(row<model::SnippetInput, &snippets_create>("snippets.create", {User, Params}));
  table.add(row<model::SnippetInput, &snippets_update>("snippets.update", {User, Id, Params}));
  table.add(row<IdParam, &snippets_delete>("snippets.delete", {User, Params}));

  table.add(row<HistoryList, &history_list>("history.list", {User, Params}));
  table.add(row<HistoryRecord, &history_record>("history.record", {User, Params}));
  table.add(row<HistoryClear, &history_clear>("history.clear", {User, Params}));

  table.add(row<PlaceList, &places_list>("places.list", {User, Params}));
  table.add(row<PlaceVisit, &places_visit>("places.visit", {User, Params}));
  table.add(row<PlaceVisit, &places_forget>("places.forget", {User, Params}));

  table.add(row<TransferList, &transfers_list>("transfers.list", {Scope, Params}));
  table.add(row<model::TransferMove, &transfers_note>("transfers.note", {Scope, Params}));
  table.add(row<IdParam, &transfers_forget>("transfers.forget", {Scope, Params}));

  table.add(row<HomeGet, &home_get>("home.get", {User, Params}));
  table.add(row<HomeSet, &home_set>("home.set", {User, Params}));
  table.add(row<HomeVisit, &home_visit>("home.visit", {User, Params}));
  table.add(row<&home_defaults>("home.defaults", {User}));
}

}  // namespace quorl::engine::memory
