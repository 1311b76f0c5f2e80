#pragma once
// The cloud providers for the core's rows: each registered once here with where the core
// keeps its endpoint; a call makes the provider's client with the core's endpoint, limit
// and pool, reads the profile's token and reconciles the account on the store's thread.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cloud/provider.hpp"
#include "json/json.hpp"
#include "records/values.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::engine {
class Core;
}

namespace quorl::engine::cloud {

using quorl::cloud::Provider;

// The provider of a profile kind; none for a kind that no provider serves.
const Provider* provider_of(model::ProfileKind kind);

// profiles.create's check of a new cloud profile's token.
boost::asio::awaitable<Status> check_token(std::shared_ptr<Core> core, const Provider& provider, Secret token);

// profiles.probe: {servers, ready, projects}.
boost::asio::awaitable<Result<json::Value>> probe(std::shared_ptr<Core> core, const Provider& provider,
                                                  Secret token);

// The import of a cloud profile's servers: {added, gone, skipped, updated}. "Профиль не
// найден", "Это не профиль {provider}", "У этого профиля нет токена" before any request;
// provider failures before anything is stored.
boost::asio::awaitable<Result<json::Value>> import_account(std::shared_ptr<Core> core, const Provider& provider,
                                                           std::string user_id, std::string profile_id);

// profiles.probe as it is: its parameters name no provider, so it asks the one whose
// token the page's "Новый профиль" dialog offers to check.
boost::asio::awaitable<Result<json::Value>> probe(std::shared_ptr<Core> core, Secret token);

}  // namespace quorl::engine::cloud
