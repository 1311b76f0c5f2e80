// The host catalogue: hosts and groups of the current profile, the user's profiles and
// the switch between them; a cloud profile's token check, import and probe.
#include <fmt/format.h>

#include "engine/catalog/host_list_cache.hpp"
#include "engine/catalog/params.hpp"
#include "engine/cloud/cloud.hpp"
#include "engine/forwards/forwards.hpp"
#include "engine/methods.hpp"
#include "engine/replies.hpp"
#include "engine/sync/part.hpp"
#include "records/inputs.hpp"
#include "rpc/params.hpp"
#include "store/store.hpp"
#include "util/text.hpp"

namespace quorl::engine::catalog {

namespace {

using rpc::IdParam;
using rpc::NameParam;

constexpr std::string_view kLastProfile = "last_profile";

// ---- hosts -------------------------------------------------------------------------------

// Written straight from the rows: a catalogue of thousands of hosts is a reply of
// megabytes, which as a tree of values cost several times its size and most of the time.
// The text is kept until the next write to the database (host_list_cache.hpp); the stamp
// is read before the rows, so a write in between only makes the kept text look older.
Reply hosts_list(Call& call) {
  store::Hosts& hosts = call.store().hosts();
  auto& cache = call.core().part<HostListCache>();
  const auto stamp = QTRY(hosts.change_stamp());
  if (auto kept = cache.find(*call.scope, stamp)) return std::move(*kept);
  records::HostListText text(QTRY(hosts.count(*call.scope)));
  QTRY(hosts.each(*call.scope, [&](const model::Host& host) { text.add(host); }));
  auto reply = std::move(text).take();
  cache.keep(*call.scope, stamp, reply);
  return reply;
}

Reply hosts_create(Call& call, HostInput& input) {
  auto host = QTRY(call.store().hosts().create(*call.scope, input, model::OriginKind::Manual, std::nullopt));
  sync::after_host_change(call.conn, *call.scope);
  return form(host);
}

Reply hosts_update(Call& call, HostInput& input) {
  auto host = QTRY(call.store().hosts().update(*call.scope, call.id, input));
  sync::after_host_change(call.conn, *call.scope);
  return form(host);
}

Reply hosts_delete(Call& call, IdParam& param) {
  QTRY(call.store().hosts().remove(*call.scope, param.id));
  sync::after_host_change(call.conn, *call.scope);
  return nullptr;
}

json::Value secret_or_null(const std::optional<Secret>& secret) {
  if (!secret) return nullptr;
  return json::Value(secret->view());
}

Reply hosts_reveal(Call& call, IdParam& param) {
  auto secrets = QTRY(call.store().hosts().secrets(*call.scope, param.id));
  json::Object out;
  out["password"] = secret_or_null(secrets.password);
  out["passphrase"] = secret_or_null(secrets.passphrase);
  return out;
}

// ---- groups ------------------------------------------------------------------------------

Reply groups_list(Call& call) { return form(QTRY(call.store().groups().list(*call.scope))); }

Reply groups_save(Call& call, model::HostGroup& group) {
  return form(QTRY(call.store().groups().save(*call.scope, group)));
}

Reply groups_delete(Call& call, NameParam& param) {
  QTRY(call.store().groups().remove(*call.scope, param.name));
  return nullptr;
}

// ---- profiles ----------------------------------------------------------------------------

Reply profiles_list(Call& call) {
  store::Store& store = call.store();
  const std::string& user_id = call.user->id;
  QTRY(store.profiles().ensure_default(user_id));
  auto profiles = QTRY(store.profiles().list(user_id));
  if (call.conn->claim_profile_restore()) {
    auto last = QTRY(store.state().get(user_id, kLastProfile));
    if (last) {
      for (const auto& profile : profiles) {
        if (profile.id == *last) {
          call.conn->set_profile(profile.id);
          break;
        }
      }
    }
  }
  json::Object out;
  out["current"] = call.conn->profile();
  out["profiles"] = form(profiles);
  return out;
}

Reply profiles_use(Call& call, IdParam& param) {
  store::Store& store = call.store();
  const std::string& user_id = call.user->id;
  QTRY(store.profiles().ensure_default(user_id));
  QTRY(store.profiles().get(user_id, param.id));
  // Forwards belong to the profile's hosts: they end with the switch.
  forwards::part(*call.conn).stop_all();
  call.conn->set_profile(param.id);
  QTRY(store.state().set(user_id, kLastProfile, param.id));
  return nullptr;
}

Reply profiles_rename(Call& call, ProfileRename& param) {
  return form(QTRY(call.store().profiles().rename(call.user->id, param.id, param.title)));
}

Reply profiles_delete(Call& call, IdParam& param) {
  if (param.id == call.conn->profile()) return fail("Сначала переключитесь на другой профиль");
  QTRY(call.store().profiles().remove(call.user->id, param.id));
  return nullptr;
}

boost::asio::awaitable<Reply> profiles_create(Call& call) {
  const ProfileCreate& param = call.rec<ProfileCreate>();
  auto kind = parse_profile_kind(param.kind);
  QCO_CHECK(kind);
  std::optional<Secret> secret = param.token;
  // A cloud profile (a kind some provider serves) needs its account's token, checked
  // before anything is stored, and takes the account's servers at once.
  const cloud::Provider* provider = cloud::provider_of(*kind);
  if (provider) {
    if (!param.token || util::trim(param.token->view()).empty())
      co_return fail(fmt::format("Нужен API-токен {}", provider->name()));
    // The token is stored and later used exactly as it was checked: trimmed. A token with
    // spaces around it would pass the check and then be sent with them on every import.
    Secret checked(util::trim(param.token->view()));
    auto checking = cloud::check_token(call.conn->shared_core(), *provider, checked);
    auto accepted = co_await std::move(checking);
    QCO_CHECK(accepted);
    secret = std::move(checked);
  }
  const std::string user_id = call.user->id;
  auto creating = call.core().on_store([&] {
    std::optional<std::string_view> sealed;
    if (secret) sealed = secret->view();
    return call.store().profiles().create(user_id, *kind, param.title, sealed);
  });
  auto created = co_await std::move(creating);
  QCO_CHECK(created);
  if (provider) {
    // A failed import leaves the profile with whatever it stored; its error is the answer.
    auto importing = cloud::import_account(call.conn->shared_core(), *provider, user_id, created->id);
    auto imported = co_await std::move(importing);
    QCO_CHECK(imported);
  }
  auto reading = call.core().on_store([&] { return call.store().profiles().get(user_id, created->id); });
  auto profile = co_await std::move(reading);
  QCO_CHECK(profile);
  co_return form(*profile);
}

boost::asio::awaitable<Reply> profiles_probe(Call& call) {
  Secret token(util::trim(call.rec<ProfileProbe>().token.view()));
  auto probing = cloud::probe(call.conn->shared_core(), std::move(token));
  co_return co_await std::move(probing);
}

}  // namespace

void add_methods(MethodTable& table) {
  using enum Gate;
  table.add(row<&hosts_list>("hosts.list", {Scope}));
  table.add(row<HostInput, &hosts_create>("hosts.create", {Scope, Params}));
  table.add(row<HostInput, &hosts_update>("hosts.update", {Scope, Id, Params}));
  table.add(row<IdParam, &hosts_delete>("hosts.delete", {Scope, Params}));
  table.add(row<IdParam, &hosts_reveal>("hosts.reveal", {Scope, Params}));

  table.add(row<&groups_list>("groups.list", {Scope}));
  table.add(row<model::HostGroup, &groups_save>("groups.save", {Scope, Params}));
  table.add(row<NameParam, &groups_delete>("groups.delete", {Scope, Params}));

  table.add(row<&profiles_list>("profiles.list", {User}));
  table.add(row<IdParam, &profiles_use>("profiles.use", {User, Params}));
  table.add(row<ProfileRename, &profiles_rename>("profiles.rename", {User, Params}));
  table.add(row<IdParam, &profiles_delete>("profiles.delete", {User, Params}));
  table.add(async_row<ProfileCreate, &profiles_create>("profiles.create", {User, Params}));
  table.add(async_row<ProfileProbe, &profiles_probe>("profiles.probe", {User, Params}));
}

}  // namespace quorl::engine::catalog
