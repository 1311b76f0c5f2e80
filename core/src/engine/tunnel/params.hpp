#pragma once
// Parameters of the process-wide tunnel, and what the saved settings it runs inside the
// core ("exit" and "vless", and the upstream of a "proxy" one) mean. Read like the
// system's settings (engine/vpn/params.hpp): a malformed `config` fails with the bare
// reason, a malformed or missing `secrets` reads as the defaults.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/vpn/params.hpp"
#include "json/json.hpp"
#include "records/model.hpp"
#include "records/reader.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::engine::tunnel {

using vpn::SavedProxySecrets;

// tunnel.start: `service` is looked at only while `system` is true; none there means the
// first service the system lists.
struct TunnelStart {
  std::string id;
  bool system = false;
  std::optional<std::string> service;
  friend bool operator==(const TunnelStart&, const TunnelStart&) = default;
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

const records::RecordSpec<TunnelStart>& record_spec(std::type_identity<TunnelStart>);
const records::RecordSpec<SavedExit>& record_spec(std::type_identity<SavedExit>);
const records::RecordSpec<SavedVlessSecrets>& record_spec(std::type_identity<SavedVlessSecrets>);

// The `config` of an "exit" setting.
Result<SavedExit> read_saved_exit(const json::Value& config);

// The `secrets` of a "vless" setting; an unreadable value gives the defaults (an empty link).
SavedVlessSecrets saved_vless_secrets(const json::Value& secrets);

// The host id an "exit" setting leaves through (untrimmed); a blank one is refused.
Result<std::string> exit_host(std::string_view setting_name, const SavedExit& exit);
// The link of a "vless" setting; an empty one (length zero) is refused.
Result<Secret> vless_link(std::string_view setting_name, const SavedVlessSecrets& secrets);

// tunnel.start on a setting of this kind: a "vpn" setting comes up whole in the system,
// never as the tunnel.
Status tunnel_accepts(model::NetKind kind, std::string_view setting_name);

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
Result<ProxyUpstream> proxy_upstream(std::string_view setting_name, const model::system_proxy::Config& config,
                                     const SavedProxySecrets& secrets);

}  // namespace quorl::engine::tunnel
