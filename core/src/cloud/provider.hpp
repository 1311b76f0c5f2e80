#pragma once
// A cloud provider as the core sees it: a profile kind whose hosts mirror the servers of an
// account at the provider, reached with the account's API token. Each provider reads its
// account into the one shape below; reconciling a profile with it is the same for every
// provider (cloud/import.hpp). The engine keeps the list of providers (engine/cloud).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/json.hpp"
#include "outside/http.hpp"
#include "records/values.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::cloud {

// Where a provider's API is (tests point it at a stand-in) and the roots its certificate is
// checked against (empty: the program's built-in set).
struct Endpoint {
  std::string base;
  std::string anchors;
};

// One server of the account on its way into the profile.
struct Machine {
  std::string name;
  std::string address;
  std::string origin_id;  // the provider's own id, the same at every import
  std::optional<std::string> group;
  std::optional<std::string> password;
};

// Everything one import read from the provider: the servers that have an address, in the
// provider's order, how many were left out for want of one, and the names of the groups
// (the account's projects) in the provider's order, also those without servers.
struct Account {
  std::vector<Machine> machines;
  std::uint64_t skipped = 0;
  std::vector<std::string> groups;
};

class Provider {
 public:
  virtual ~Provider() = default;

  // The profile kind it serves, and the origin its hosts carry.
  virtual model::ProfileKind kind() const = 0;
  virtual model::OriginKind origin() const = 0;
  // Its name in messages ("Это не профиль {name}").
  virtual std::string_view name() const = 0;

  // profiles.create's check of a new profile's token.
  virtual boost::asio::awaitable<Status> check_token(Secret token, Endpoint endpoint,
                                                     outside::HttpOptions http) const = 0;
  // profiles.probe: {servers, ready, projects}, what an import would bring.
  virtual boost::asio::awaitable<Result<json::Value>> probe(Secret token, Endpoint endpoint,
                                                            outside::HttpOptions http) const = 0;
  // The account read afresh, before anything is stored.
  virtual boost::asio::awaitable<Result<Account>> read_account(Secret token, Endpoint endpoint,
                                                               outside::HttpOptions http) const = 0;
};

}  // namespace quorl::cloud
