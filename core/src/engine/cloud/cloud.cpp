/*
 * Runs a cloud provider's token check, probe and account import with the core's own endpoint and
 * HTTP settings. kProviders ties each provider to its endpoint, and the calls look it up there. An
 * import reads the token on the store's thread, fetches the account over the network, then returns
 * to the store's thread to reconcile it.
 */
#include "engine/cloud/cloud.hpp"

#include <utility>

#include <fmt/format.h>

#include "cloud/import.hpp"
#include "cloud/timeweb.hpp"
#include "engine/core.hpp"
#include "engine/outside.hpp"
#include "store/scope.hpp"
#include "store/store.hpp"

namespace quorl::engine::cloud {

namespace {

namespace qc = quorl::cloud;

// A provider and where the core keeps its endpoint (a part of the core, which the server's
// options and tests set).
struct Registered {
  const Provider& (*provider)();
  // Called for each request, so an endpoint changed on the core is used from the next call on.
  qc::Endpoint (*endpoint)(const Core& core);
};

// Fits an endpoint part that has base and anchors members.
template <class E>
qc::Endpoint endpoint_part(const Core& core) {
  const E& e = core.part<E>();
  return {e.base, e.anchors};
}

// Every cloud provider, one line each.
constexpr Registered kProviders[] = {
    {&qc::timeweb::provider, &endpoint_part<qc::timeweb::Endpoint>},
};

const Registered& registered(const Provider& provider) {
  for (const auto& r : kProviders) {
    // Compared by address, so a provider function must return the same object every time; a copy
    // would not match.
    if (&r.provider() == &provider) return r;
  }
  return kProviders[0];  // unreachable: every Provider a caller holds comes from provider_of
}

}  // namespace

const Provider* provider_of(model::ProfileKind kind) {
  for (const auto& r : kProviders) {
    if (r.provider().kind() == kind) return &r.provider();
  }
  return nullptr;
}

boost::asio::awaitable<Status> check_token(std::shared_ptr<Core> core, const Provider& provider, Secret token) {
  auto checking = provider.check_token(std::move(token), registered(provider).endpoint(*core), http_options(core));
  co_return co_await std::move(checking);
}

boost::asio::awaitable<Result<json::Value>> probe(std::shared_ptr<Core> core, const Provider& provider,
                                                  Secret token) {
  auto probing = provider.probe(std::move(token), registered(provider).endpoint(*core), http_options(core));
  co_return co_await std::move(probing);
}

boost::asio::awaitable<Result<json::Value>> import_account(std::shared_ptr<Core> core, const Provider& provider,
                                                           std::string user_id, std::string profile_id) {
  // scope and the other locals live in the coroutine frame, so the store lambdas can capture them
  // by reference while they are awaited.
  const auto scope = store::Scope::make(user_id, profile_id);
  auto reading = core->on_store([&]() -> Result<Secret> {
    auto profile = QTRY(core->store().profiles().get(scope.user_id, scope.profile_id));
    // Checked before the token is read, so the token of another kind of profile is not sent to
    // this provider.
    if (profile.kind != provider.kind()) return fail(fmt::format("Это не профиль {}", provider.name()));
    return core->store().profiles().token(scope.user_id, scope.profile_id);
  });
  auto token = co_await std::move(reading);
  QCO_CHECK(token);

  // The token is used exactly as stored.
  auto listing = provider.read_account(std::move(*token), registered(provider).endpoint(*core), http_options(core));
  auto account = co_await std::move(listing);
  // A failed listing ends the import here, before any host is written.
  QCO_CHECK(account);

  auto storing = core->on_store([&] { return qc::reconcile(core->store(), scope, provider.origin(), *account); });
  auto counts = co_await std::move(storing);
  QCO_CHECK(counts);
  co_return qc::to_json(*counts);
}

boost::asio::awaitable<Result<json::Value>> probe(std::shared_ptr<Core> core, Secret token) {
  const Provider& provider = qc::timeweb::provider();
  auto probing = probe(std::move(core), provider, std::move(token));
  co_return co_await std::move(probing);
}

}  // namespace quorl::engine::cloud
