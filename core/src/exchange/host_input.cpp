/*
 * Fills HostInput records from three kinds of source: a stored host, a published device and a
 * cloud server. The builders are independent and share no state. The vault push list is made by
 * running host_to_input on each host that passes users_own and pairing the result with that host's
 * id and times.
 */
#include "exchange/host_input.hpp"

#include <utility>

namespace quorl::exchange {

using model::AuthKind;
using model::HostInput;

model::HostInput host_to_input(const model::Host& host, const model::HostSecrets& secrets) {
  HostInput in;
  in.name = host.name;
  in.hostname = host.hostname;
  in.port = host.port;
  in.username = host.username;
  in.protocol = host.protocol;
  in.authKind = host.authKind;
  in.keyPath = host.keyPath;
  in.group = host.group;
  in.tags = host.tags;
  in.password = secrets.password;
  in.passphrase = secrets.passphrase;
  in.forgetSecret = false;
  in.proxyMode = host.proxyMode;
  in.proxyId = host.proxyId;
  in.proxyTag = host.proxyTag;
  return in;
}

model::HostInput peer_host_input(std::string_view name, std::string_view device_id, std::string_view login) {
  HostInput in;
  in.name = std::string(name);
  in.hostname = std::string(device_id);
  in.port = 22;
  in.username = login.empty() ? std::string("root") : std::string(login);
  in.protocol = model::Protocol::Sftp;
  in.authKind = AuthKind::Password;
  return in;
}

model::HostInput origin_host_input(std::string name, std::string hostname, std::optional<std::string> group,
                                   std::optional<std::string> password) {
  HostInput in;
  in.name = std::move(name);
  in.hostname = std::move(hostname);
  in.port = 22;
  in.username = "root";
  in.protocol = model::Protocol::Sftp;
  // Presence decides, not content: an empty but given password still selects password sign-in.
  in.authKind = password ? AuthKind::Password : AuthKind::Agent;
  in.group = std::move(group);
  if (password) {
    in.password = Secret(std::string_view(*password));
    // The Secret is built first, because it reads the text this line wipes. The wipe reaches this
    // by-value parameter, not a string the caller copied into it.
    secure_wipe(*password);
  }
  return in;
}

Result<std::vector<model::SyncedHost>> collect_synced_hosts(const std::vector<model::Host>& hosts,
                                                             const SecretsOf& secrets_of) {
  std::vector<model::SyncedHost> out;
  for (const auto& host : hosts) {
    // Tested before the secrets are asked for, so a host that is not the user's own cannot fail
    // the push.
    if (!model::users_own(host.origin)) continue;
    // The secrets live in Secret values, wiped when this step's copy goes.
    const model::HostSecrets secrets = QTRY(secrets_of(host.id));
    out.push_back(model::SyncedHost{host.id, host.createdAt, host.updatedAt, host_to_input(host, secrets)});
  }
  return out;
}

}  // namespace quorl::exchange
