// The system proxy of a network service and the machine's VPN services, driven through the
// system's own tools; and the two saved-setting methods that read or write them.
#include <string>

#include "engine/methods.hpp"
#include "engine/vpn/creds.hpp"
#include "engine/vpn/params.hpp"
#include "engine/vpn/system.hpp"
#include "proxies/net_rules.hpp"
#include "records/forms.hpp"
#include "records/inputs.hpp"
#include "rpc/params.hpp"
#include "store/store.hpp"
#include "vpn/services.hpp"
#include "vpn/system_proxy.hpp"

namespace quorl::engine::vpn {

namespace {

using rpc::IdParam;
using rpc::NameParam;
namespace qv = quorl::vpn;
using records::form;

// Shared by vpn.export and vpn.profile, so both answer with the same two keys.
json::Value composed_form(const qv::Composed& c) {
  json::Object out;
  out["fileName"] = c.file_name;
  out["content"] = c.content;
  return out;
}

// --- System proxy ----------------------------------------------------------------------

Reply proxy_services(Call& call) {
  json::Array out;
  for (auto& name : QTRY(qv::system_proxy::services(system_of(call.core())))) out.emplace_back(name);
  return out;
}

Reply proxy_get(Call& call, NameParam& p) { return form(QTRY(qv::system_proxy::get(system_of(call.core()), p.name))); }

// Replies with the config that set returns, not with an echo of p.config.
Reply proxy_set(Call& call, ProxySet& p) {
  return form(QTRY(qv::system_proxy::set(system_of(call.core()), p.name, p.config)));
}

// Reads the service's current proxy from the system and saves it as a setting of kind Proxy. The
// service name goes in twice: as the setting's name, and inside the config as the service that
// net_apply later writes to, so the target does not depend on the setting's name.
Reply net_capture(Call& call, NameParam& p) {
  model::SavedProxy saved;
  saved.service = p.name;
  saved.config = QTRY(qv::system_proxy::get(system_of(call.core()), p.name));
  model::NetRuleInput input;
  input.kind = model::NetKind::Proxy;
  input.name = p.name;
  input.config = form(saved);
  return form(QTRY(quorl::proxies::NetRules(call.store().database()).save(*call.scope, std::nullopt, input)));
}

// Writes a saved setting to the system by its kind: Vpn goes through qv::create and answers null,
// Proxy sets the service's proxy and answers with what set returns. Config and secrets come from
// the store separately and are joined just before the system call.
Reply net_apply(Call& call, IdParam& p) {
  const auto rule = QTRY(quorl::proxies::NetRules(call.store().database()).get(*call.scope, p.id));
  const json::Value secrets = QTRY(quorl::proxies::NetRules(call.store().database()).secrets(*call.scope, p.id));
  // Comes before the machine gates, so a Vless or Exit setting gets its own refusal whether or not
  // the core is local, and the code below deals with just Vpn and Proxy.
  QTRY(net_apply_accepts(rule.kind, rule.name));
  const Core& core = call.core();
  if (rule.kind == model::NetKind::Vpn) {
    if (!core.local()) return std::unexpected(Error(gate_message(Gate::LocalVpn)));
    // The setup must read, or the call fails with the reader's error; the secrets below may fail
    // to read and then stay at their defaults.
    auto setup = QTRY(records::read<model::Setup>(rule.config.get()));
    model::SavedVpnSecrets saved;
    if (auto read = records::read<model::SavedVpnSecrets>(secrets)) saved = std::move(*read);
    const auto apply = QTRY(setup_to_apply(rule.name, std::move(setup), saved));
    QTRY(qv::create(system_of(core), core.data_dir(), apply));
    return nullptr;
  }
  if (!core.local()) return std::unexpected(Error(gate_message(Gate::LocalProxy)));
  const auto saved = QTRY(read_saved_proxy(rule.config.get()));
  // Secrets that do not read become three empty passwords here, and these replace whatever the
  // config carries.
  const auto config = with_saved_passwords(saved.config, saved_proxy_secrets(secrets));
  return form(QTRY(qv::system_proxy::set(system_of(core), saved.service, config)));
}

// --- System VPN ------------------------------------------------------------------------

Reply vpn_list(Call& call) {
  json::Array out;
  for (const auto& s : QTRY(qv::list(system_of(call.core()), call.core().data_dir()))) out.push_back(qv::to_json(s));
  return out;
}

Reply vpn_connect(Call& call, qv::VpnConnect& p) {
  // Credentials in the request are used whole, with no filling in of empty fields. Only without
  // them is the store read; a missing setting then gives three empty texts and the connect still
  // goes ahead, while a store error ends the call.
  const qv::Creds creds = p.creds ? *p.creds : QTRY(saved_creds(*call.conn, p.name));
  QTRY(qv::connect(system_of(call.core()), p.name, creds));
  return nullptr;
}

Reply vpn_disconnect(Call& call, NameParam& p) {
  QTRY(qv::disconnect(system_of(call.core()), p.name));
  return nullptr;
}

// Takes the setup as sent; net_apply reaches the same qv::create from a saved setting and its
// secrets.
Reply vpn_create(Call& call, model::Setup& setup) {
  QTRY(qv::create(system_of(call.core()), call.core().data_dir(), setup));
  return nullptr;
}

Reply vpn_import(Call& call, qv::FileParam& p) {
  QTRY(qv::import(system_of(call.core()), call.core().data_dir(), p.fileName, p.content));
  return nullptr;
}

Reply vpn_export(Call& call, NameParam& p) {
  return composed_form(QTRY(qv::export_service(system_of(call.core()), p.name)));
}

Reply vpn_profile(Call&, model::Setup& setup) { return composed_form(QTRY(qv::compose(setup))); }

}  // namespace

// The rows whose handlers dereference call.scope, net.capture and net.apply, list Scope; the
// others list User.
void add_methods(MethodTable& table) {
  using enum Gate;
  // Every tool run blocks until the tool exits (osascript until a person answers the
  // password prompt, vpn.connect up to its limit), so these rows run on the blocking pool.
  table.add(blocking_row<&proxy_services>("proxy.services", {User, LocalProxy}));
  table.add(blocking_row<NameParam, &proxy_get>("proxy.get", {User, LocalProxy, Params}));
  table.add(blocking_row<ProxySet, &proxy_set>("proxy.set", {User, LocalProxy, Params}));
  table.add(blocking_row<NameParam, &net_capture>("net.capture", {Scope, LocalProxy, Params}));
  // Its machine gate depends on the setting's kind, so it is taken inside.
  table.add(blocking_row<IdParam, &net_apply>("net.apply", {Scope, Params}));

  table.add(blocking_row<&vpn_list>("vpn.list", {User, LocalVpn}));
  table.add(blocking_row<qv::VpnConnect, &vpn_connect>("vpn.connect", {User, LocalVpn, Params}));
  table.add(blocking_row<NameParam, &vpn_disconnect>("vpn.disconnect", {User, LocalVpn, Params}));
  table.add(blocking_row<model::Setup, &vpn_create>("vpn.create", {User, LocalVpn, Params}));
  table.add(blocking_row<qv::FileParam, &vpn_import>("vpn.import", {User, LocalVpn, Params}));
  table.add(blocking_row<NameParam, &vpn_export>("vpn.export", {User, LocalVpn, Params}));
  // Its handler works from the setup alone and never looks at the Call, so the row lists no
  // machine gate.
  table.add(blocking_row<model::Setup, &vpn_profile>("vpn.profile", {User, Params}));
}

}  // namespace quorl::engine::vpn
