#pragma once
// A cloud profile mirrors the servers of a cloud-provider account: its sealed secret is
// the account's API token and its hosts are the account's cloud and dedicated servers.
// The import lists the account afresh and reconciles the profile with it (hosts added,
// refreshed, marked gone; one group per project); the probe only counts what an import
// would bring. Both wait on the provider; the store work runs on the store's thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/json.hpp"
#include "services/timeweb.hpp"
#include "store/scope.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::store {
class Store;
}
namespace quorl::engine {
class Core;
}

namespace quorl::engine::cloud {

// The address a cloud server is reached at: the first address of type "ipv4" marked main
// in the first public network that has one; none when no network yields one.
std::optional<std::string> server_address(const services::timeweb::Server& server);
// A dedicated server's address trimmed; none when absent or blank.
std::optional<std::string> dedicated_address(const services::timeweb::DedicatedServer& server);

// Everything one import read from the provider.
struct Account {
  std::vector<services::timeweb::Project> projects;
  std::vector<std::pair<std::int64_t, std::string>> server_projects;  // server id → project name, later wins
  std::vector<services::timeweb::Server> servers;
  std::vector<services::timeweb::DedicatedServer> dedicated;
};

struct Counts {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t gone = 0;
  std::uint64_t skipped = 0;
};
json::Value to_json(const Counts& counts);

// The store half of the import, on the store's thread: hosts, gone marks, groups and the
// synchronisation stamp. The first store failure ends it; what was written stays.
Result<Counts> reconcile(store::Store& store, const store::Scope& scope, const Account& account);

// profiles.create's check of a new cloud profile's token: the account's projects listed.
boost::asio::awaitable<Status> check_token(std::shared_ptr<Core> core, Secret token);

// profiles.probe: {servers, ready, projects}.
boost::asio::awaitable<Result<json::Value>> probe(std::shared_ptr<Core> core, Secret token);

// The import of a cloud profile's servers: {added, gone, skipped, updated}. "Профиль не
// найден", "Это не профиль Timeweb", "У этого профиля нет токена" before any request;
// provider failures before anything is stored.
boost::asio::awaitable<Result<json::Value>> import_timeweb(std::shared_ptr<Core> core, std::string user_id,
                                                           std::string profile_id);

}  // namespace quorl::engine::cloud
