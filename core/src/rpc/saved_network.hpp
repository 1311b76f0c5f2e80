#pragma once
// What a saved network setting's plain `config` and sealed `secrets` mean. net.save
// stores whatever JSON a client sends; the methods that act on a setting read the two
// values through the records here. A malformed `config` fails the method with the bare
// reason (it comes from the store, not from the request, so nothing is prefixed); a
// malformed or missing `secrets` never fails anything and reads as the defaults.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/json.hpp"
#include "records/model.hpp"
#include "records/reader.hpp"
#include "rpc/params_net.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"
#include "vpn/records.hpp"

namespace quorl::rpc {

// The passwords of the three entries of a saved system-proxy setting.
struct SavedProxySecrets {
  Secret http;
  Secret https;
  Secret socks;
  friend bool operator==(const SavedProxySecrets&, const SavedProxySecrets&) = default;
};

// An exit through one of the user's own hosts.
struct SavedExit {
  std::string hostId;
  friend bool operator==(const SavedExit&, const SavedExit&) = default;
};

// A VLESS server: the link as added (its user id is the server's password).
struct SavedVlessSecrets {
  Secret link;
  friend bool operator==(const SavedVlessSecrets&, const SavedVlessSecrets&) = default;
};

const records::RecordSpec<SavedProxySecrets>& record_spec(std::type_identity<SavedProxySecrets>);
const records::RecordSpec<SavedExit>& record_spec(std::type_identity<SavedExit>);
const records::RecordSpec<SavedVlessSecrets>& record_spec(std::type_identity<SavedVlessSecrets>);

// The `config` of a "proxy" setting. Object form only; the four proxy keys are read after
// the object's own key `service`, and a null inside them is described as "unit value".
Result<model::SavedProxy> read_saved_proxy(const json::Value& config);
// The `config` of an "exit" setting.
Result<SavedExit> read_saved_exit(const json::Value& config);

// The `secrets` of a setting; an unreadable value gives the defaults (empty texts).
SavedProxySecrets saved_proxy_secrets(const json::Value& secrets);
SavedVlessSecrets saved_vless_secrets(const json::Value& secrets);

// Whether saving a setting with these secrets keeps the secret stored before: none,
// null, an empty object, or an object whose every value is null or an empty text.
// Anything else (an empty text or an empty list too) is sealed and replaces it.
bool keeps_stored_secret(const std::optional<json::Value>& secrets);

// The host id an "exit" setting leaves through (untrimmed); a blank one is refused.
Result<std::string> exit_host(std::string_view setting_name, const SavedExit& exit);
// The link of a "vless" setting; an empty one (length zero) is refused.
Result<Secret> vless_link(std::string_view setting_name, const SavedVlessSecrets& secrets);

// tunnel.start on a setting of this kind: a "vpn" setting comes up whole in the system,
// never as the tunnel.
Status tunnel_accepts(model::NetKind kind, std::string_view setting_name);
// net.apply on a setting of this kind: "vless" and "exit" settings run inside the core
// and are switched on by the button, there is nothing to write to the system for them.
Status net_apply_accepts(model::NetKind kind, std::string_view setting_name);

// The upstream the tunnel reaches the world through for a "proxy" setting.
struct ProxyUpstream {
  enum class Kind { Socks5, HttpConnect };
  Kind kind = Kind::Socks5;
  std::string host;  // the entry's server, trimmed of white space
  std::uint16_t port = 0;
  // Only when the entry asks for a login: its user name and the saved password of its kind.
  std::optional<std::string> username;
  std::optional<Secret> password;
};

// The first entry that is on, in the order socks, https, http: SOCKS5 for socks, HTTP
// CONNECT for the others. Refused when no entry is on, or when the chosen one has no
// server (after trimming) or port 0. The setting's `service` plays no part.
Result<ProxyUpstream> proxy_upstream(std::string_view setting_name, const proxy::Config& config,
                                     const SavedProxySecrets& secrets);

// net.apply on a "proxy" setting: each entry gets the saved password of its own kind.
proxy::Config with_saved_passwords(proxy::Config config, const SavedProxySecrets& secrets);

// net.apply on a "vpn" setting: the setup named after the setting, with the password and
// shared secret of the saved secrets (its user name stays that of the setup). A setup
// without a server came from the system's own settings and cannot be rebuilt here.
Result<model::Setup> setup_to_apply(std::string_view setting_name, model::Setup setup,
                                    const model::SavedVpnSecrets& secrets);

// The saved credentials of vpn.connect from the first "vpn" setting of the service's
// name: `setup` none when its config did not read (counts as all empty), `secrets` none
// when they did not read (all empty). The secrets' user name wins when it is not empty.
vpn::Creds saved_creds(const std::optional<model::Setup>& setup, const std::optional<model::SavedVpnSecrets>& secrets);

}  // namespace quorl::rpc
