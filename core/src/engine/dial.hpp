#pragma once
// Dialling a stored host: the one way the engine reaches a host over SSH.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "records/hosts.hpp"
#include "records/proxies.hpp"
#include "store/scope.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::ssh {
class Client;
class Progress;
}  // namespace quorl::ssh

namespace quorl::proxies {
struct Upstream;
struct ProxyCredentials;
}  // namespace quorl::proxies

namespace quorl::store {
class Store;
}  // namespace quorl::store

namespace quorl::engine {

class Conn;

// A user name and password for one dialling attempt: they stand in for the host's stored
// login (and make it a password login) for that attempt only and are never stored.
struct OneOffLogin {
  std::string username;
  Secret password;
};

// An authenticated SSH connection to a stored host of the channel's current profile:
// "Нужно войти" without a user; the route's errors unchanged, a refused login keeps its
// AuthFailed kind. The routes are the host's own proxies (route_candidates) tried in turn,
// the last failure being the answer; without any, the running tunnel's upstream, or else
// a direct connection. Stages go to `progress` ("через {label} к {host}:{port}" for each
// upstream tried); success marks the host as used. The store is read and written on its
// own thread; the connect runs under the core's limits.
boost::asio::awaitable<Result<std::shared_ptr<ssh::Client>>> dial(Conn& conn, std::string host_id,
                                                                  ssh::Progress progress,
                                                                  std::optional<OneOffLogin> login = std::nullopt);

// The proxies an automatic route tries, in order: with an empty tag every proxy, else those
// carrying exactly `tag`; alive ones first, then never checked, then dead, each group in
// the order given (the store's, by label). Error: "Нет ни одного прокси для авто-выбора",
// or "Нет ни одного прокси с тегом «{tag}» для авто-выбора".
Result<std::vector<model::Proxy>> auto_route(std::vector<model::Proxy> proxies, std::string_view tag);


// A stored proxy as an upstream: SOCKS5 or HTTP CONNECT to its host and port as stored,
// with its login (an absent username or password is the empty text).
std::shared_ptr<const quorl::proxies::Upstream> proxy_upstream(const model::Proxy& proxy, quorl::proxies::ProxyCredentials credentials);

// The upstreams a host's own proxy settings give, in the order they are tried; reads the
// store. Mode off: none (then the running tunnel carries the host, or nothing does). Fixed:
// the chosen proxy whatever its status ("У хоста включён прокси, но конкретный не выбран",
// "Прокси не найден"). Auto: auto_route over the profile's proxies with the host's tag.
// A proxy whose login does not read fails the whole choice.
Result<std::vector<std::shared_ptr<const quorl::proxies::Upstream>>> route_candidates(store::Store& store, const store::Scope& scope,
                                                                            const model::Host& host);

}  // namespace quorl::engine
