#pragma once
// What the proxy methods share: the reachability probe and the stored ProxyLine token.
#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "records/proxies.hpp"
#include "task/limits.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::engine {
class Conn;
}

namespace quorl::engine::proxies {

// Alive when a TCP connection to the proxy's host and port (the name resolved as part of
// it) opens within `limit`, else dead. Nothing is written; the connection closes at once.
boost::asio::awaitable<model::ProxyStatus> probe(const model::Proxy& proxy,
                                                 std::chrono::milliseconds limit = task::Limits{}.proxy_probe);

// The stored ProxyLine token of the signed-in user: "Нужно войти" without a user, and
// "Токен ProxyLine не задан — добавьте его в настройках или на вкладке «Прокси»" when none
// is stored. Reads the store.
Result<Secret> proxyline_key(const Conn& conn);

}  // namespace quorl::engine::proxies
