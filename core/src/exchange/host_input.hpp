#pragma once
// Host records made from things that are not yet HostInput, so that the store's host
// writes and the sync vault can take them: a stored host with its secrets, a device of
// the user's sync server, a cloud server, and the host list a vault push sends.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/host_lists.hpp"
#include "records/hosts.hpp"
#include "util/error.hpp"

namespace quorl::exchange {

// The stored host's own fields and the secrets' password and pass phrase (copies);
// forgetSecret false. Identity, times and origin have no place in the input.
model::HostInput host_to_input(const model::Host& host, const model::HostSecrets& secrets);

// A published machine of the account: its name, its device id as the address, port 22,
// its login (or "root" when the login is empty), password sign-in, SFTP.
model::HostInput peer_host_input(std::string_view name, std::string_view device_id, std::string_view login);

// A cloud server: name and address taken over, port 22, user "root", password sign-in
// with the password when one is given, else the agent.
model::HostInput origin_host_input(std::string name, std::string hostname, std::optional<std::string> group,
                                   std::optional<std::string> password);

// Reads one host's unsealed secrets (the store's, for a vault push).
using SecretsOf = std::function<Result<model::HostSecrets>(const std::string& host_id)>;

// The synced hosts of a vault push, in the hosts' order: the user's own hosts
// (model::users_own), each with its id and times and its input with secrets. The first failure to
// read secrets ends the build; the unsealed texts are wiped once copied.
Result<std::vector<model::SyncedHost>> collect_synced_hosts(const std::vector<model::Host>& hosts,
                                                             const SecretsOf& secrets_of);

}  // namespace quorl::exchange
