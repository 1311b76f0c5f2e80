#pragma once
// The local proxy: a SOCKS5 server and an HTTP proxy (plain requests and CONNECT) on the
// loopback address, with no authentication, sending every accepted connection to the
// target its client asked for through one dial callback (an upstream, or a direct
// connection in tests and benchmarks).
//
//   auto server = proxies::serve(executor, dial, {});
//   curl --socks5-hostname 127.0.0.1:<(*server)->socks_port()> ...
//   curl -x http://127.0.0.1:<(*server)->http_port()> ...
//   (*server)->stop();   // or drop it
//
// SOCKS5: the method reply is always 05 00 (whatever the client offers), only CONNECT is
// served, and the success reply 05 00 00 01 00.. is written before the target is dialled;
// a client whose target then fails sees the connection close after that reply.
// HTTP: CONNECT answers "HTTP/1.1 200 Connection Established" once the target is reached;
// a plain request ("http://" targets only) goes to its own target with "proxy-*" header
// lines removed and "Connection: close" set both ways, and is the connection's only
// exchange: a client that wants another request opens another connection, so no later
// request on a kept connection can reach the first request's server. A request to switch
// protocols (a WebSocket, say) goes on with "Connection: Upgrade" instead; once the server
// answers 101 both sides are joined as they are. A head with a folded line (one that
// begins with a space or a tab) gets 400: servers read such a line in different ways.
// Targets holding CR, LF or NUL are refused.
//
// Bounds, since any program on the machine may connect: a client has the handshake limit
// for its SOCKS5 greeting and request, or its HTTP head, and is dropped past it; at most
// `max_connections` connections are served at once, and those past it are refused as each
// protocol says (SOCKS5: no acceptable method, 05 FF; HTTP: 503); and no connection is
// taken while the process is within `descriptor_reserve` descriptors of its limit, which
// keeps the core's own channel able to open sockets. The dial callback brings the time
// limits of the upstream; a relay that runs has none.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/duplex.hpp"
#include "proxies/target.hpp"
#include "task/limits.hpp"
#include "util/error.hpp"

namespace quorl::proxies {

// Opens a connection to `target`:`port` for one client. Called once per proxied
// connection, concurrently from any of the executor's threads; its error is only logged.
using Dial = std::function<boost::asio::awaitable<Result<net::DuplexPtr>>(Target, std::uint16_t)>;

struct LocalServerOptions {
  std::uint16_t socks_port = 0;  // 0: a free port chosen by the system (what the engine passes)
  std::uint16_t http_port = 0;   // 0: a free port chosen by the system
  // How long a client may take over its SOCKS5 greeting and request, or its HTTP head.
  std::chrono::milliseconds handshake = task::Limits{}.handshake;
  // Connections served at once, both listeners together; 0: an eighth of the process's
  // descriptor limit (each holds two: the client's and the upstream's), 64 to 4,096.
  std::size_t max_connections = 0;
  // Descriptors left to the rest of the core; 0: an eighth of the limit, 32 to 1,024.
  std::size_t descriptor_reserve = 0;
};

// One running local proxy. Dropping it stops it.
class LocalServer {
 public:
  struct State;
  explicit LocalServer(std::shared_ptr<State> state);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::uint16_t socks_port() const;
  std::uint16_t http_port() const;

  // Stops both listeners: once it returns their ports refuse new connections (the
  // sockets themselves are closed by their tasks on the pool). Connections
  // already accepted are not tied to the server: they run on until their relay ends.
  // From any thread; later calls do nothing.
  void stop();

  // Why a listener stopped accepting on its own ("порт {port} больше не принимает
  // подключения: {system's text}"); nothing while both accept, or after stop().
  std::optional<std::string> error() const;

 private:
  std::shared_ptr<State> state_;
};

// Binds both listeners on 127.0.0.1 (address reuse on, backlog 128) and starts accepting
// on `executor` (each connection gets a strand of its own). Error: "Не удалось занять порт
// {port}: {system's text}"; nothing stays open then.
Result<std::unique_ptr<LocalServer>> serve(const boost::asio::any_io_executor& executor, Dial dial,
                                           LocalServerOptions options = {});

// A CONNECT target or an http:// authority as target and port: user information up to the
// last "@" dropped; the port after the last ":" not followed by "]" ("+" allowed; empty,
// not a number or too large: `default_port`, the host still cut there); brackets around the
// host removed; IPv4, then IPv6 literals as such, anything else a name as written.
// Errors: "В запросе к прокси нет адреса" for an empty host.
Result<std::pair<Target, std::uint16_t>> split_host(std::string_view text, std::uint16_t default_port);

}  // namespace quorl::proxies
