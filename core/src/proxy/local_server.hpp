#pragma once
// The local proxy: a SOCKS5 server and an HTTP proxy (plain requests and CONNECT) on the
// loopback address, with no authentication, sending every accepted connection to the
// target its client asked for through one dial callback (an upstream, or a direct
// connection in tests and benchmarks).
//
//   auto server = proxy::serve(executor, dial, {});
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
// request on a kept connection can reach the first request's server.
// Targets holding CR, LF or NUL are refused. No step has a time limit of its own (the
// dial callback brings those of the upstream).
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "net/duplex.hpp"
#include "proxy/target.hpp"
#include "util/error.hpp"

namespace quorl::proxy {

// Opens a connection to `target`:`port` for one client. Called once per proxied
// connection, concurrently from any of the executor's threads; its error is only logged.
using Dial = std::function<boost::asio::awaitable<Result<net::DuplexPtr>>(Target, std::uint16_t)>;

struct LocalServerOptions {
  std::uint16_t socks_port = 0;  // 0: a free port chosen by the system (what the engine passes)
  std::uint16_t http_port = 0;   // 0: a free port chosen by the system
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

  // Closes both listeners (new connections are refused once their tasks are gone, which
  // is at once unless an io thread is busy) and returns without waiting. Connections
  // already accepted are not tied to the server: they run on until their relay ends.
  // From any thread; later calls do nothing.
  void stop();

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

}  // namespace quorl::proxy
