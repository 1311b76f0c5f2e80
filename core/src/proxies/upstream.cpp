/*
 * Opens a ready stream to a target through whichever upstream the variant holds: an SSH exit, a
 * VLESS server, or a SOCKS5 or HTTP proxy. `connect` picks the branch by type, and each branch
 * turns an expired limit into an error that names the peer. Proxies and VLESS first go through
 * `dial`, then run their exchange under a second limit; an exit skips the dial and opens a channel
 * on a session it already has. The stream is moved from step to step, so a single owner holds it
 * at each moment.
 */
#include "proxies/upstream.hpp"

#include <fmt/format.h>

#include "proxies/http_connect.hpp"
#include "proxies/socks5.hpp"
#include "proxies/tls.hpp"
#include "proxies/vless_stream.hpp"
#include "proxies/websocket.hpp"
#include "ssh/direct_tcpip.hpp"
#include "task/deadline.hpp"

namespace quorl::proxies {

namespace asio = boost::asio;
using TcpPtr = std::unique_ptr<net::TcpStream>;

// Tests the alternatives one by one and ends in std::get<Http>, which throws when the variant
// holds something else. A fifth kind of upstream therefore needs its own branch here and in
// `connect`.
std::string label(const Upstream& upstream) {
  if (const auto* exit = std::get_if<Exit>(&upstream.kind)) return exit->name;
  if (const auto* link = std::get_if<vless::Link>(&upstream.kind)) return fmt::format("{}:{}", link->server, link->port);
  // Socks5 and Http are unrelated types to the conditional operator, so both sides are cast to
  // their common base; being references, they copy nothing.
  const ProxyServer& proxy = std::holds_alternative<Socks5>(upstream.kind)
                                 ? static_cast<const ProxyServer&>(std::get<Socks5>(upstream.kind))
                                 : static_cast<const ProxyServer&>(std::get<Http>(upstream.kind));
  return fmt::format("{}:{}", proxy.host, proxy.port);
}

namespace {

// Only for messages. duration_cast drops the fraction: 1500 ms is reported as 1 and 800 ms as 0.
long long seconds(std::chrono::milliseconds d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

// A TCP connection within `limit`: the stream, the failure, or nothing when time ran out.
asio::awaitable<std::optional<Result<TcpPtr>>> dial(std::string host, std::uint16_t port,
                                                    std::chrono::milliseconds limit) {
  // The resolver takes the name as a C string: a NUL would cut it short.
  if (host.find('\0') != host.npos) co_return Result<TcpPtr>(fail("в имени нулевой байт"));
  co_return co_await net::connect_tcp(std::move(host), port, limit);
}

// `proxy` and `target` are taken by value because a coroutine outlives the expression that started
// it: the copies stay in its frame across every suspension.
asio::awaitable<Result<net::DuplexPtr>> through_proxy(ProxyServer proxy, bool socks, Target target,
                                                      std::uint16_t port, task::Limits limits) {
  auto tcp = co_await dial_proxy(proxy.host, proxy.port, limits.connect);
  QCO_CHECK(tcp);
  auto exchange = socks ? socks5_handshake(std::move(*tcp), proxy.username, proxy.password, std::move(target), port)
                        : http_connect(std::move(*tcp), proxy.username, proxy.password, std::move(target), port);
  // The handshake limit starts only now, after the TCP connection, so the two limits add up
  // instead of sharing one budget. An empty result means that time ran out; otherwise the inner
  // Result goes to the caller as it is.
  auto done = co_await task::with_deadline(std::move(exchange), limits.handshake);
  if (!done) co_return fail(fmt::format("Прокси {}:{} не ответил за {} с", proxy.host, proxy.port, seconds(limits.handshake)));
  co_return std::move(*done);
}

// Everything after the TCP connection to a VLESS server, as one operation that owns its
// stream (so that the time limit can drop it).
asio::awaitable<Result<net::DuplexPtr>> vless_handshake(TcpPtr tcp, vless::Link link, std::string header,
                                                        trust::Anchors anchors) {
  // Holds the outermost layer so far. Each step moves it into the next wrapper, so with both
  // options set the order from the wire up is TCP, TLS, WebSocket, and the VLESS header is written
  // through all of them.
  net::DuplexPtr stream;
  if (link.tls) {
    auto tls = co_await wrap_tls(std::move(tcp), link.sni.empty() ? link.server : link.sni, std::move(anchors));
    QCO_CHECK(tls);
    stream = std::move(*tls);
  } else {
    stream = std::move(tcp);
  }
  if (link.ws) {
    auto upgraded = co_await ws::upgrade(std::move(stream), link.ws->path, link.ws->host);
    QCO_CHECK(upgraded);
    stream = std::move(*upgraded);
  }
  // Over WebSocket this write becomes one binary frame with the header as its payload. The answer
  // isn't awaited here, so the handshake limit covers the work up to this write and not the
  // server's reply.
  if (auto sent = co_await stream->write_all(header); !sent) co_return fail(sent.error());
  co_return vless::answered_stream(std::move(stream));
}

asio::awaitable<Result<net::DuplexPtr>> through_vless(vless::Link link, Target target, std::uint16_t port,
                                                      ConnectOptions options) {
  // The id and the header are prepared before dialing, so a malformed uuid or a name over 255
  // bytes fails without opening a connection.
  auto id = vless::uuid_bytes(link.uuid.view());
  QCO_CHECK(id);
  auto header = vless::request(*id, target, port);
  QCO_CHECK(header);
  // Built before `link` is moved into the handshake below, since the timeout message after it
  // still needs the address.
  auto server = fmt::format("{}:{}", link.server, link.port);
  auto tcp = co_await dial(link.server, link.port, options.limits.connect);
  if (!tcp) co_return fail(fmt::format("Сервер {} не ответил за {} с", server, seconds(options.limits.connect)));
  // `tcp` has two layers: the optional is empty on timeout, the Result inside it holds the
  // connection error. Both must be checked before `**tcp` is touched.
  if (!*tcp) co_return fail(tcp->error().wrap(fmt::format("Не удалось соединиться с {}", server)));
  auto anchors = options.anchors ? *options.anchors : trust::Anchors::builtin();
  auto handshake = vless_handshake(std::move(**tcp), std::move(link), std::move(*header), anchors);
  auto done = co_await task::with_deadline(std::move(handshake), options.limits.handshake);
  if (!done) co_return fail(fmt::format("Сервер {} не ответил за {} с", server, seconds(options.limits.handshake)));
  co_return std::move(*done);
}

// The SSH server connects to the target itself: the name goes to it unresolved. The
// channel's opening waits on the server, so it has the handshake's limit like every other
// upstream's exchange.
asio::awaitable<Result<net::DuplexPtr>> through_exit(Exit exit, Target target, std::uint16_t port,
                                                     task::Limits limits) {
  // The channel request carries the name as a C string: a NUL would cut it short (and it
  // stays out of the message too).
  if (target.domain.find('\0') != std::string::npos)
    co_return fail(fmt::format("{} не открыл канал: в имени нулевой байт", exit.name));
  // Composed once, while `exit` and `target` are whole, and used for both the timeout and the
  // server's refusal.
  const auto refused = fmt::format("{} не открыл канал до {}", exit.name, authority_of(target, port));
  auto opening = ssh::open_direct_tcpip(std::move(exit.session), ssh::TcpTarget{host_of(target), port, "127.0.0.1", 0});
  auto opened = co_await task::with_deadline(std::move(opening), limits.handshake);
  if (!opened) co_return fail(fmt::format("{}: нет ответа за {} с", refused, seconds(limits.handshake)));
  if (!*opened) co_return fail(opened->error().wrap(refused));
  co_return std::move(**opened);
}

}  // namespace

asio::awaitable<Result<TcpPtr>> dial_proxy(std::string host, std::uint16_t port, std::chrono::milliseconds limit) {
  // `host` is copied into the call, not moved, because both error messages below print it.
  auto tcp = co_await dial(host, port, limit);
  if (!tcp) co_return fail(fmt::format("Прокси {}:{} не ответил за {} с", host, port, seconds(limit)));
  if (!*tcp) co_return fail(tcp->error().wrap(fmt::format("Не удалось соединиться с прокси {}:{}", host, port)));
  co_return std::move(**tcp);
}

// The shared pointer lives in this coroutine's frame, so the upstream stays alive until the
// operation ends, even if the caller lets go of it. The chosen alternative is also copied into the
// branch, and copying an Exit shares its session rather than opening another.
asio::awaitable<Result<net::DuplexPtr>> connect(std::shared_ptr<const Upstream> upstream, Target target,
                                                std::uint16_t port, ConnectOptions options) {
  if (const auto* exit = std::get_if<Exit>(&upstream->kind))
    co_return co_await through_exit(*exit, std::move(target), port, options.limits);
  if (const auto* link = std::get_if<vless::Link>(&upstream->kind))
    co_return co_await through_vless(*link, std::move(target), port, std::move(options));
  if (const auto* socks = std::get_if<Socks5>(&upstream->kind))
    co_return co_await through_proxy(*socks, true, std::move(target), port, options.limits);
  co_return co_await through_proxy(std::get<Http>(upstream->kind), false, std::move(target), port, options.limits);
}

}  // namespace quorl::proxies
