// The profile's proxies with their reachability checks, its saved network settings and
// their secrets, and VLESS servers added by link.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/methods.hpp"
#include "engine/proxies/params.hpp"
#include "engine/proxies/proxies.hpp"
#include "proxies/net_rules.hpp"
#include "proxies/saved.hpp"
#include "proxies/vless.hpp"
#include "records/forms.hpp"
#include "records/inputs.hpp"
#include "rpc/params.hpp"
#include "store/store.hpp"

namespace quorl::engine::proxies {

namespace {

namespace asio = boost::asio;
using records::form;
using rpc::IdParam;

// The reply shape shared by proxy.check and the rows of proxy.checkAll, so both change together.
json::Value status_form(const std::string& id, model::ProxyStatus status) {
  json::Object out;
  out["id"] = id;
  out["status"] = model::text(status);
  return out;
}

// --- Proxies ---------------------------------------------------------------------------

Reply proxy_list(Call& call) { return form(QTRY(quorl::proxies::SavedProxies(call.store().database()).list(*call.scope))); }

// The presence of an id decides: with one the stored proxy is updated, without one a new proxy is
// created and marked as Manual. The update passes no source.
Reply proxy_save(Call& call, ProxySave& p) {
  if (p.id) return form(QTRY(quorl::proxies::SavedProxies(call.store().database()).update(*call.scope, *p.id, p.proxy)));
  return form(QTRY(quorl::proxies::SavedProxies(call.store().database()).create(*call.scope, p.proxy, model::ProxySource::Manual, std::nullopt)));
}

Reply proxy_delete(Call& call, IdParam& p) {
  QTRY(quorl::proxies::SavedProxies(call.store().database()).remove(*call.scope, p.id));
  return nullptr;
}

// Probes one proxy and stores what it found.
asio::awaitable<Result<model::ProxyStatus>> check_one(Call& call, const model::Proxy& proxy) {
  // The proxy is held by reference across the waits below, so the caller must keep it alive until
  // this coroutine ends; both callers hold it in their own frame.
  auto probing = probe(proxy, call.core().limits().proxy_probe);
  const model::ProxyStatus status = co_await std::move(probing);
  // The lambda may capture by reference because this coroutine stays suspended, with its locals
  // alive, until the store work is done.
  auto storing = call.core().on_store([&] { return quorl::proxies::SavedProxies(call.store().database()).set_status(*call.scope, proxy.id, status); });
  auto stored = co_await std::move(storing);
  // A status that could not be stored is not reported: the caller gets the store's error instead
  // of the probe's result.
  QCO_CHECK(stored);
  co_return status;
}

// Loads the proxy within the scope, probes it and replies with the status. A dead proxy is still a
// successful reply; an error comes from the store steps.
asio::awaitable<Reply> proxy_check(Call& call) {
  const auto& p = call.rec<IdParam>();
  auto finding = call.core().on_store([&] { return quorl::proxies::SavedProxies(call.store().database()).get(*call.scope, p.id); });
  auto proxy = co_await std::move(finding);
  QCO_CHECK(proxy);
  auto checking = check_one(call, *proxy);
  auto status = co_await std::move(checking);
  QCO_CHECK(status);
  co_return status_form(proxy->id, *status);
}

// One proxy after the other, in the list's order; a failed status write ends the run and
// keeps what was written before it.
asio::awaitable<Reply> proxy_check_all(Call& call) {
  // The list is read once, before the first probe, so proxies added during the run are not
  // checked. It stays in this frame, which keeps the references given to check_one valid.
  auto listing = call.core().on_store([&] { return quorl::proxies::SavedProxies(call.store().database()).list(*call.scope); });
  auto proxies = co_await std::move(listing);
  QCO_CHECK(proxies);
  json::Array out;
  // Each probe waits for the one before it, so the time adds up: ten unreachable proxies can take
  // ten times the probe limit.
  for (const auto& proxy : *proxies) {
    auto checking = check_one(call, proxy);
    auto status = co_await std::move(checking);
    // Leaving here also drops the rows gathered in out, so the caller sees the error alone
    // although earlier statuses are already stored.
    QCO_CHECK(status);
    out.push_back(status_form(proxy.id, *status));
  }
  // With no proxies the loop does not run and the reply is an empty array, not null.
  co_return json::Value(std::move(out));
}

// --- Saved network settings ------------------------------------------------------------

Reply net_list(Call& call) { return form(QTRY(quorl::proxies::NetRules(call.store().database()).list(*call.scope))); }

// One method serves both cases: a missing id is passed on as none and NetRules::save gets to tell
// the two apart.
Reply net_save(Call& call, NetSave& p) {
  std::optional<std::string_view> id;
  if (p.id) id = *p.id;
  return form(QTRY(quorl::proxies::NetRules(call.store().database()).save(*call.scope, id, p.rule)));
}

Reply net_delete(Call& call, IdParam& p) {
  QTRY(quorl::proxies::NetRules(call.store().database()).remove(*call.scope, p.id));
  return nullptr;
}

// Returns the secrets of one setting as the store gives them, without form. Its row is the only
// one here with the BuiltIn gate, which has to stay as long as this reply carries secrets.
Reply net_secrets(Call& call, IdParam& p) { return QTRY(quorl::proxies::NetRules(call.store().database()).secrets(*call.scope, p.id)); }

// The plain part of a VLESS link as the setting's config; the link itself, whose user id
// is the server's password, goes only into the sealed secrets.
json::Value vless_config(const quorl::proxies::vless::Link& link) {
  json::Object out;
  out["host"] = link.server;
  out["port"] = link.port;
  // The transport has two shapes: an object such as {"ws": {"path": "/a", "host": "b"}} for a
  // WebSocket link, and the plain string "tcp" otherwise. Code that reads the config must handle
  // both.
  if (link.ws) {
    json::Object ws;
    ws["path"] = link.ws->path;
    ws["host"] = link.ws->host;
    json::Object transport;
    transport["ws"] = std::move(ws);
    out["transport"] = std::move(transport);
  } else {
    out["transport"] = "tcp";
  }
  out["tls"] = link.tls;
  out["sni"] = link.sni;
  return out;
}

// Parsing comes first, so a link that cannot be read ends the call before anything is stored. The
// rest builds the same input that net.save takes and saves it the same way, with an optional id.
Reply vless_add(Call& call, VlessAdd& p) {
  const auto link = QTRY(quorl::proxies::vless::parse(p.link.view()));
  model::NetRuleInput input;
  input.kind = model::NetKind::Vless;
  // A name in the request wins over the one in the link, even if it is empty, since only its
  // presence is tested.
  input.name = p.name ? *p.name : link.name;
  input.config = vless_config(link);
  json::Object secrets;
  // The whole link is kept because the config leaves out the user id, so the config alone could
  // not rebuild it.
  secrets["link"] = std::string(p.link.view());
  input.secrets = json::Value(std::move(secrets));
  std::optional<std::string_view> id;
  if (p.id) id = *p.id;
  return form(QTRY(quorl::proxies::NetRules(call.store().database()).save(*call.scope, id, input)));
}

}  // namespace

// Every handler here dereferences call.scope, so every row lists Scope. The two checks are
// coroutines that wait on the network and need async_row; the others answer directly and use row.
void add_methods(MethodTable& table) {
  using enum Gate;
  table.add(row<&proxy_list>("proxy.list", {Scope}));
  table.add(row<ProxySave, &proxy_save>("proxy.save", {Scope, Params}));
  table.add(row<IdParam, &proxy_delete>("proxy.delete", {Scope, Params}));
  table.add(async_row<IdParam, &proxy_check>("proxy.check", {Scope, Params}));
  table.add(async_row<&proxy_check_all>("proxy.checkAll", {Scope}));

  table.add(row<&net_list>("net.list", {Scope}));
  table.add(row<NetSave, &net_save>("net.save", {Scope, Params}));
  table.add(row<IdParam, &net_delete>("net.delete", {Scope, Params}));
  table.add(row<IdParam, &net_secrets>("net.secrets", {Scope, BuiltIn, Params}));
  table.add(row<VlessAdd, &vless_add>("vless.add", {Scope, Params}));
}

}  // namespace quorl::engine::proxies
