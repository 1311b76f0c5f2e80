/*
 * Turns the stored JSON of a network setting into typed values and checks that they suffice for
 * what the user wants to start or apply. Unreadable settings come back as errors, while unreadable
 * proxy or VLESS secrets become empty ones, so a lost link is reported later by vless_link. The
 * remaining functions pick a proxy, judge the kind of setting, or put secrets back into a
 * configuration that is kept apart from them. Messages for the user carry the setting's name.
 */
#include "rpc/saved_network.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace quorl::rpc {

using records::RecordSpec;
using records::with_default;

const RecordSpec<SavedProxySecrets>& record_spec(std::type_identity<SavedProxySecrets>) {
  static const RecordSpec<SavedProxySecrets> spec{"SavedProxySecrets",
                                                  {
                                                      with_default("http", &SavedProxySecrets::http, Secret()),
                                                      with_default("https", &SavedProxySecrets::https, Secret()),
                                                      with_default("socks", &SavedProxySecrets::socks, Secret()),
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

namespace {

// The proxy keys of a saved setting are set apart from its object before they are read,
// and a null among them is then described as a unit value.
std::string null_as_unit(std::string reason) {
  // The comma belongs to the match, so only the complete type word counts. "invalid type: null,
  // expected a string" becomes "invalid type: unit value, expected a string"; other reasons pass
  // unchanged.
  static constexpr std::string_view kNull = "invalid type: null,";
  if (reason.starts_with(kNull)) reason.replace(0, kNull.size(), "invalid type: unit value,");
  return reason;
}

// SavedProxy as a stored setting is read: object form only, `service` first, then the
// four proxy keys from what is left.
struct StoredProxySetting {
  // The wrapper exists so that record_spec can choose a different table for the same data:
  // overloads are selected by type, and this one reads stored settings only.
  model::SavedProxy value;
};

const RecordSpec<StoredProxySetting>& record_spec(std::type_identity<StoredProxySetting>) {
  using records::Member;
  using records::Node;
  using records::Presence;
  using records::Reader;
  static const RecordSpec<StoredProxySetting> spec{
      "SavedProxy",
      {
          records::custom<StoredProxySetting>(
              "service", Presence::Default,
              [](StoredProxySetting& t, const Node& n, Reader& r) {
                return records::Codec<std::string>::read(n, t.value.service, r);
              },
              [](StoredProxySetting& t) { t.value.service.clear(); }),
          records::FieldSpec<StoredProxySetting>{
              {},
              Presence::Flatten,
              {},
              {},
              [](StoredProxySetting& t, std::span<const Member* const> members, const Node& object, Reader& r) {
                // The proxy keys get a reader of their own, in the same mode, so that a failure
                // reason can be reworded before it is handed to the outer reader together with its
                // event.
                Reader inner(r.mode());
                if (records::read_members(members, object, t.value.config, inner)) return true;
                return r.fail(null_as_unit(inner.reason()), inner.event());
              },
          },
      },
      /*array_form=*/false};
  return spec;
}

}  // namespace

Result<model::SavedProxy> read_saved_proxy(const json::Value& config) {
  // Reading goes through the wrapper type to get the stored-setting rules; the caller receives the
  // plain SavedProxy moved out of it.
  auto r = records::read<StoredProxySetting>(config);
  if (!r) return std::unexpected(std::move(r).error());
  return std::move(r->value);
}

Result<SavedExit> read_saved_exit(const json::Value& config) { return records::read<SavedExit>(config); }

SavedProxySecrets saved_proxy_secrets(const json::Value& secrets) {
  auto r = records::read<SavedProxySecrets>(secrets);
  // A failed read discards everything, including secrets that were readable, and gives three empty
  // ones.
  return r ? std::move(*r) : SavedProxySecrets{};
}

SavedVlessSecrets saved_vless_secrets(const json::Value& secrets) {
  auto r = records::read<SavedVlessSecrets>(secrets);
  return r ? std::move(*r) : SavedVlessSecrets{};
}

// Tells whether submitted secrets hold nothing new, so that the stored ones stay. Missing, null,
// {} and {"http":"","socks":null} give true; {"http":"x"} gives false. So does a value that is
// neither null nor an object. Texts are not trimmed, so a single space counts as a new secret.
bool keeps_stored_secret(const std::optional<json::Value>& secrets) {
  if (!secrets || secrets->is_null()) return true;
  const json::Object* o = secrets->if_object();
  if (!o) return false;
  for (const auto& member : *o) {
    const json::Value& v = member.value();
    const bool blank = v.is_null() || (v.is_string() && v.get_string().empty());
    if (!blank) return false;
  }
  return true;
}

Result<std::string> exit_host(std::string_view setting_name, const SavedExit& exit) {
  // Trimming serves the test only; the id is returned exactly as stored.
  if (util::trim(exit.hostId).empty())
    return fail(fmt::format("У «{}» не выбрано устройство, через которое выходить", setting_name));
  return exit.hostId;
}

Result<Secret> vless_link(std::string_view setting_name, const SavedVlessSecrets& secrets) {
  if (secrets.link.empty()) return fail(fmt::format("У «{}» не сохранена ссылка — заведите её заново", setting_name));
  return secrets.link;
}

// Only the system VPN kind is refused, since it has no tunnel form; the other kinds pass.
Status tunnel_accepts(model::NetKind kind, std::string_view setting_name) {
  if (kind == model::NetKind::Vpn)
    return fail(fmt::format("«{}» — системный VPN: он поднимается целиком, а не туннелем", setting_name));
  return {};
}

Status net_apply_accepts(model::NetKind kind, std::string_view setting_name) {
  if (kind == model::NetKind::Vless)
    return fail(fmt::format(
        "«{}» включается кнопкой, а не записью в систему: сервер VLESS система настраивать не умеет", setting_name));
  if (kind == model::NetKind::Exit)
    return fail(fmt::format(
        "«{}» включается кнопкой: выход через свою машину держит ядро, системе о нём знать нечего", setting_name));
  return {};
}

Result<ProxyUpstream> proxy_upstream(std::string_view setting_name, const proxy::Config& config,
                                     const SavedProxySecrets& secrets) {
  // Holds references into the arguments, which is enough because the table does not outlive this
  // call.
  struct Choice {
    const proxy::Entry& entry;
    const Secret& password;
    ProxyUpstream::Kind kind;
  };
  // The order is the preference: SOCKS first, then HTTPS, then HTTP. The last two share one kind,
  // as both are reached with HTTP CONNECT.
  const Choice order[] = {
      {config.socks, secrets.socks, ProxyUpstream::Kind::Socks5},
      {config.https, secrets.https, ProxyUpstream::Kind::HttpConnect},
      {config.http, secrets.http, ProxyUpstream::Kind::HttpConnect},
  };
  for (const Choice& c : order) {
    if (!c.entry.on) continue;
    const std::string_view host = util::trim(c.entry.server);
    // The first enabled entry decides. With SOCKS on and port 0, the call fails even if a complete
    // HTTPS entry follows, instead of quietly using another proxy.
    if (host.empty() || c.entry.port == 0)
      return fail(fmt::format("У «{}» не указан адрес прокси или порт", setting_name));
    ProxyUpstream up;
    up.kind = c.kind;
    up.host = std::string(host);
    up.port = c.entry.port;
    // With auth off, a user name or password still stored for the entry is left out of the result.
    if (c.entry.auth) {
      up.username = c.entry.username;
      up.password = c.password;
    }
    return up;
  }
  return fail(fmt::format("У «{}» не включён ни один прокси", setting_name));
}

// Works on its own copy and overwrites all three passwords, so an empty stored secret also blanks
// what the configuration held.
proxy::Config with_saved_passwords(proxy::Config config, const SavedProxySecrets& secrets) {
  config.http.password = secrets.http;
  config.https.password = secrets.https;
  config.socks.password = secrets.socks;
  return config;
}

Result<model::Setup> setup_to_apply(std::string_view setting_name, model::Setup setup,
                                    const model::SavedVpnSecrets& secrets) {
  setup.name = std::string(setting_name);
  // Without a server address there is nothing to build a profile from, so this is checked before
  // the secrets are filled in.
  if (util::trim(setup.server).empty())
    return fail(fmt::format(
        "«{}» завели в системных настройках — здесь от него только ключи, и собрать профиль заново не из чего",
        setting_name));
  setup.password = secrets.password;
  setup.secret = secrets.secret;
  return setup;
}

vpn::Creds saved_creds(const std::optional<model::Setup>& setup,
                       const std::optional<model::SavedVpnSecrets>& secrets) {
  vpn::Creds creds;
  if (secrets) {
    creds.username = secrets->username;
    creds.password = secrets->password;
    creds.secret = secrets->secret;
  }
  // Runs after the secrets are copied, because the setup's user name is only a fallback: secrets
  // with "ann" win over a setup with "bob", and an empty name there gives "bob". Password and
  // secret have no such fallback and stay empty without stored secrets.
  if (creds.username.empty() && setup) creds.username = setup->username;
  return creds;
}

}  // namespace quorl::rpc
