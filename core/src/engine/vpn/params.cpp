/*
 * Reads saved proxy settings from JSON and joins proxy and VPN settings with the secrets kept
 * apart from them. Reading is strict for a proxy's config, whose error goes back to the caller,
 * and lenient for its secrets, which fall back to empty ones. The joining functions work on values
 * alone: with_saved_passwords and setup_to_apply prepare what net.apply hands to the system, and
 * saved_creds prepares what vpn.connect signs in with. Each spec is a function-local static, built
 * once on first use and handed out by reference.
 */
#include "engine/vpn/params.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace quorl::engine::vpn {

using records::optional;
using records::RecordSpec;
using records::required;
using records::with_default;

const RecordSpec<ProxySet>& record_spec(std::type_identity<ProxySet>) {
  static const RecordSpec<ProxySet> spec{"ProxySet",
                                         {
                                             required("name", &ProxySet::name),
                                             required("config", &ProxySet::config),
                                         }};
  return spec;
}

const RecordSpec<SavedProxySecrets>& record_spec(std::type_identity<SavedProxySecrets>) {
  static const RecordSpec<SavedProxySecrets> spec{"SavedProxySecrets",
                                                  {
                                                      with_default("http", &SavedProxySecrets::http, Secret()),
                                                      with_default("https", &SavedProxySecrets::https, Secret()),
                                                      with_default("socks", &SavedProxySecrets::socks, Secret()),
                                                  }};
  return spec;
}

namespace {

// The proxy keys of a saved setting are set apart from its object before they are read,
// and a null among them is then described as a unit value.
std::string null_as_unit(std::string reason) {
  static constexpr std::string_view kNull = "invalid type: null,";
  // Only the opening words change: "invalid type: null, expected X" becomes "invalid type: unit
  // value, expected X". A reason that starts otherwise passes through as it is.
  if (reason.starts_with(kNull)) reason.replace(0, kNull.size(), "invalid type: unit value,");
  return reason;
}

// SavedProxy as a stored setting is read: object form only, `service` first, then the
// four proxy keys from what is left.
struct StoredProxySetting {
  // Wrapped in a type of its own so that this way of reading has its own record_spec overload,
  // apart from model::SavedProxy.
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
                // A second reader in the same mode catches the error of the proxy keys, so that
                // its reason can be reworded before it is passed on to r together with its event.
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
  auto r = records::read<StoredProxySetting>(config);
  if (!r) return std::unexpected(std::move(r).error());
  return std::move(r->value);
}

SavedProxySecrets saved_proxy_secrets(const json::Value& secrets) {
  auto r = records::read<SavedProxySecrets>(secrets);
  return r ? std::move(*r) : SavedProxySecrets{};
}

// Lets Vpn and Proxy through; net_apply still checks afterwards that the core is local.
Status net_apply_accepts(model::NetKind kind, std::string_view setting_name) {
  if (kind == model::NetKind::Vless)
    return fail(fmt::format(
        "«{}» включается кнопкой, а не записью в систему: сервер VLESS система настраивать не умеет", setting_name));
  if (kind == model::NetKind::Exit)
    return fail(fmt::format(
        "«{}» включается кнопкой: выход через свою машину держит ядро, системе о нём знать нечего", setting_name));
  return {};
}

// Overwrites all three passwords, whether or not an entry is on or has one saved, so a password
// inside the stored config never reaches the result. config is taken by value, so the caller's own
// stays as it was.
model::system_proxy::Config with_saved_passwords(model::system_proxy::Config config, const SavedProxySecrets& secrets) {
  config.http.password = secrets.http;
  config.https.password = secrets.https;
  config.socks.password = secrets.socks;
  return config;
}

Result<model::Setup> setup_to_apply(std::string_view setting_name, model::Setup setup,
                                    const model::SavedVpnSecrets& secrets) {
  // The setting's name replaces the one in the config, so a renamed setting is applied under its
  // current name.
  setup.name = std::string(setting_name);
  if (util::trim(setup.server).empty())
    return fail(fmt::format(
        "«{}» завели в системных настройках — здесь от него только ключи, и собрать профиль заново не из чего",
        setting_name));
  // What the config holds in these two fields is dropped, even when the saved value is empty.
  setup.password = secrets.password;
  setup.secret = secrets.secret;
  return setup;
}

quorl::vpn::Creds saved_creds(const std::optional<model::Setup>& setup,
                       const std::optional<model::SavedVpnSecrets>& secrets) {
  quorl::vpn::Creds creds;
  if (secrets) {
    creds.username = secrets->username;
    creds.password = secrets->password;
    creds.secret = secrets->secret;
  }
  // Only the user name has a fallback. With "" in the secrets and "user1" in the setup the result
  // is "user1"; with no secrets at all it is "user1" too, and password and secret stay empty.
  if (creds.username.empty() && setup) creds.username = setup->username;
  return creds;
}

}  // namespace quorl::engine::vpn
