#pragma once
// Parameters of writing the system proxy of a network service, and what the saved
// settings that come up in the system ("proxy" and "vpn") mean. net.save stores whatever
// JSON a client sends; the methods that act on a setting read its plain `config` and
// sealed `secrets` through the records here. A malformed `config` fails the method with
// the bare reason (it comes from the store, not from the request, so nothing is
// prefixed); a malformed or missing `secrets` never fails anything and reads as the
// defaults.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/json.hpp"
#include "records/inputs.hpp"
#include "records/model.hpp"
#include "records/reader.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"
#include "vpn/records.hpp"

namespace quorl::engine::vpn {

// proxy.set: the settings to write to the named network service.
struct ProxySet {
  std::string name;
  model::system_proxy::Config config;
  friend bool operator==(const ProxySet&, const ProxySet&) = default;
};

// The passwords of the three entries of a saved system-proxy setting.
struct SavedProxySecrets {
  Secret http;
  Secret https;
  Secret socks;
  friend bool operator==(const SavedProxySecrets&, const SavedProxySecrets&) = default;
};

const records::RecordSpec<ProxySet>& record_spec(std::type_identity<ProxySet>);
const records::RecordSpec<SavedProxySecrets>& record_spec(std::type_identity<SavedProxySecrets>);

// The `config` of a "proxy" setting. Object form only; the four proxy keys are read after
// the object's own key `service`, and a null inside them is described as "unit value".
Result<model::SavedProxy> read_saved_proxy(const json::Value& config);

// The `secrets` of a "proxy" setting; an unreadable value gives the defaults (empty texts).
SavedProxySecrets saved_proxy_secrets(const json::Value& secrets);

// net.apply on a setting of this kind: "vless" and "exit" settings run inside the core
// and are switched on by the button, there is nothing to write to the system for them.
Status net_apply_accepts(model::NetKind kind, std::string_view setting_name);

// net.apply on a "proxy" setting: each entry gets the saved password of its own kind.
model::system_proxy::Config with_saved_passwords(model::system_proxy::Config config, const SavedProxySecrets& secrets);

// net.apply on a "vpn" setting: the setup named after the setting, with the password and
// shared secret of the saved secrets (its user name stays that of the setup). A setup
// without a server came from the system's own settings and cannot be rebuilt here.
Result<model::Setup> setup_to_apply(std::string_view setting_name, model::Setup setup,
                                    const model::SavedVpnSecrets& secrets);

// The saved credentials of vpn.connect from the first "vpn" setting of the service's
// name: `setup` none when its config did not read (counts as all empty), `secrets` none
// when they did not read (all empty). The secrets' user name wins when it is not empty.
quorl::vpn::Creds saved_creds(const std::optional<model::Setup>& setup, const std::optional<model::SavedVpnSecrets>& secrets);

}  // namespace quorl::engine::vpn
