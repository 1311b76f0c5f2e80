/*
 * Turns the stored JSON of a setting into values the tunnel can start from, and refuses a setting
 * that cannot serve as one. Reading and judging are separate steps: the record specs fill in
 * defaults for absent keys, so a missing host id or link reads without error, and exit_host or
 * vless_link then rejects it with a text that names the setting. proxy_upstream judges an already
 * parsed proxy config in the same way and pairs the entry it picks with that entry's saved
 * password.
 */
#include "engine/tunnel/params.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace quorl::engine::tunnel {

using records::optional;
using records::RecordSpec;
using records::required;
using records::with_default;

const RecordSpec<TunnelStart>& record_spec(std::type_identity<TunnelStart>) {
  static const RecordSpec<TunnelStart> spec{"TunnelStart",
                                            {
                                                required("id", &TunnelStart::id),
                                                with_default("system", &TunnelStart::system, false),
                                                optional("service", &TunnelStart::service),
                                            }};
  return spec;
}

const RecordSpec<SavedExit>& record_spec(std::type_identity<SavedExit>) {
  static const RecordSpec<SavedExit> spec{"SavedExit", {with_default("hostId", &SavedExit::hostId, std::string())}};
  return spec;
}

const RecordSpec<SavedVlessSecrets>& record_spec(std::type_identity<SavedVlessSecrets>) {
  static const RecordSpec<SavedVlessSecrets> spec{"SavedVlessSecrets",
                                                  {with_default("link", &SavedVlessSecrets::link, Secret())}};
  return spec;
}

Result<SavedExit> read_saved_exit(const json::Value& config) { return records::read<SavedExit>(config); }

SavedProxySecrets saved_proxy_secrets(const json::Value& secrets) {
  auto r = records::read<SavedProxySecrets>(secrets);
  return r ? std::move(*r) : SavedProxySecrets{};
}

SavedVlessSecrets saved_vless_secrets(const json::Value& secrets) {
  auto r = records::read<SavedVlessSecrets>(secrets);
  return r ? std::move(*r) : SavedVlessSecrets{};
}

Result<std::string> exit_host(std::string_view setting_name, const SavedExit& exit) {
  // Trimming serves this test only: an id of two spaces is refused, while " h1 " goes back with
  // its spaces.
  if (util::trim(exit.hostId).empty())
    return fail(fmt::format("У «{}» не выбрано устройство, через которое выходить", setting_name));
  return exit.hostId;
}

Result<Secret> vless_link(std::string_view setting_name, const SavedVlessSecrets& secrets) {
  if (secrets.link.empty()) return fail(fmt::format("У «{}» не сохранена ссылка — заведите её заново", setting_name));
  return secrets.link;
}

Status tunnel_accepts(model::NetKind kind, std::string_view setting_name) {
  if (kind == model::NetKind::Vpn)
    return fail(fmt::format("«{}» — системный VPN: он поднимается целиком, а не туннелем", setting_name));
  return {};
}

Result<ProxyUpstream> proxy_upstream(std::string_view setting_name, const model::system_proxy::Config& config,
                                     const SavedProxySecrets& secrets) {
  // Holds references, so nothing is copied until an entry is chosen; config and secrets outlive
  // the array, which ends with the call.
  struct Choice {
    const model::system_proxy::Entry& entry;
    const Secret& password;
    ProxyUpstream::Kind kind;
  };
  const Choice order[] = {
      {config.socks, secrets.socks, ProxyUpstream::Kind::Socks5},
      {config.https, secrets.https, ProxyUpstream::Kind::HttpConnect},
      {config.http, secrets.http, ProxyUpstream::Kind::HttpConnect},
  };
  for (const Choice& c : order) {
    if (!c.entry.on) continue;
    const std::string_view host = util::trim(c.entry.server);
    // The first entry that is on decides alone. With socks off, https on at port 0 and http
    // complete, this fails and does not move on to http.
    if (host.empty() || c.entry.port == 0)
      return fail(fmt::format("У «{}» не указан адрес прокси или порт", setting_name));
    ProxyUpstream up;
    up.kind = c.kind;
    // host is a view into the config's entry, so the result takes its own copy and does not depend
    // on the config's lifetime.
    up.host = std::string(host);
    up.port = c.entry.port;
    // Without a login both optionals stay unset, which keeps "no login" apart from an empty user
    // name.
    if (c.entry.auth) {
      up.username = c.entry.username;
      up.password = c.password;
    }
    return up;
  }
  return fail(fmt::format("У «{}» не включён ни один прокси", setting_name));
}

}  // namespace quorl::engine::tunnel
