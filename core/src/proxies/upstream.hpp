#pragma once
// Upstreams: the ways the system reaches a target it must not or cannot connect to
// directly. `connect` performs the whole client side of the chosen protocol and hands back
// a stream already connected to the target.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "net/tcp.hpp"
#include "proxies/target.hpp"
#include "proxies/vless.hpp"
#include "task/limits.hpp"
#include "trust/anchors.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::ssh {
class Client;
}  // namespace quorl::ssh

namespace quorl::proxies {

// A SOCKS5 or HTTP proxy; an empty username means no login.
struct ProxyServer {
  std::string host;
  std::string username;
  Secret password;
  std::uint16_t port = 0;
  friend bool operator==(const ProxyServer&, const ProxyServer&) = default;
};
struct Socks5 : ProxyServer {};
struct Http : ProxyServer {};

// An exit through an SSH host: every connection is a direct-tcpip channel of one
// authenticated SSH connection, which the upstream keeps open for as long as it lives.
struct Exit {
  std::string name;  // the stored host's display name
  std::shared_ptr<ssh::Client> session;
  friend bool operator==(const Exit&, const Exit&) = default;
};

// Immutable once built; shared by the tunnel and every connection through it.
struct Upstream {
  std::variant<vless::Link, Socks5, Http, Exit> kind;
};

// host:port of a proxy, server:port of a VLESS server (no brackets around IPv6), the
// host's name for an exit.
std::string label(const Upstream& upstream);

struct ConnectOptions {
  task::Limits limits;  // `connect` and `handshake` apply
  // The roots TLS servers are checked against; the built-in set when absent.
  std::optional<trust::Anchors> anchors;
};

// Makes a connection of its own through `upstream` to `target`:`port`. Every step has a
// time limit: resolving and connecting `limits.connect`, the handshakes after it
// `limits.handshake`. Dropping the operation closes whatever it opened; on failure nothing
// stays open.
//
// Errors, by upstream: SOCKS5 and HTTP "Прокси {host}:{port} не ответил за {} с",
// "Не удалось соединиться с прокси {host}:{port}: {}", then those of socks5_handshake and
// http_connect; VLESS the uuid's error before any traffic, "Сервер {server:port} не ответил
// за {} с", "Не удалось соединиться с {server:port}: {}", then those of wrap_tls, ws::upgrade
// and vless::request. A VLESS server's answer is read by the stream's first read
// (vless::answered_stream). Exit "{name} не открыл канал до {host:port}: {}" over the SSH
// client's text, or over "нет ответа за {} с" when the channel's opening outlasts
// `limits.handshake`.
boost::asio::awaitable<Result<net::DuplexPtr>> connect(std::shared_ptr<const Upstream> upstream, Target target,
                                                       std::uint16_t port, ConnectOptions options = {});

// The TCP connection to a proxy: the system resolver's addresses in its order, the first
// that accepts, no-delay set, all within `limit`.
boost::asio::awaitable<Result<std::unique_ptr<net::TcpStream>>> dial_proxy(std::string host, std::uint16_t port,
                                                                           std::chrono::milliseconds limit);

}  // namespace quorl::proxies
