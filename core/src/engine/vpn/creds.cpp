/*
 * Finds the credentials saved for a VPN service: it walks the settings of the channel's scope,
 * stops at the first match, reads its config and secrets separately, and leaves merging them to
 * the saved_creds overload in params.
 */
#include "engine/vpn/creds.hpp"

#include "engine/conn.hpp"
#include "engine/vpn/params.hpp"
#include "proxies/net_rules.hpp"
#include "records/inputs.hpp"
#include "store/store.hpp"

namespace quorl::engine::vpn {

Result<quorl::vpn::Creds> saved_creds(const Conn& conn, std::string_view service) {
  const Scope scope = QTRY(conn.scope());
  store::Store& store = conn.core().store();
  const auto rules = QTRY(quorl::proxies::NetRules(store.database()).list(scope));
  for (const auto& rule : rules) {
    if (rule.kind != model::NetKind::Vpn || rule.name != service) continue;
    // What does not read counts as empty: the saved setting may predate its fields.
    std::optional<model::Setup> setup;
    if (auto read = records::read<model::Setup>(rule.config)) setup = std::move(*read);
    // A store failure ends the call with its error; only a value that arrives but does not read
    // counts as empty.
    const json::Value sealed = QTRY(quorl::proxies::NetRules(store.database()).secrets(scope, rule.id));
    std::optional<model::SavedVpnSecrets> secrets;
    if (auto read = records::read<model::SavedVpnSecrets>(sealed)) secrets = std::move(*read);
    return saved_creds(setup, secrets);
  }
  return quorl::vpn::Creds{};
}

}  // namespace quorl::engine::vpn
