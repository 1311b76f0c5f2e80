#pragma once
// The core server: HTTP routes and the /rpc WebSocket in front of the engine.
// This header stays free of Asio and Beast so the desktop program and the tests can
// include it cheaply; everything heavy lives in the library's own sources.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/channel.hpp"
#include "relay_hub.hpp"
#include "shares.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::store {
class Store;
}
namespace quorl::engine {
class Core;
}

namespace quorl::server {

class Guard;

struct ServerConfig {
  // The data folder, handed to the engine and named in the start-up log line.
  std::filesystem::path data_dir;
  // The core token that /rpc asks for in its query; none admits every /rpc socket.
  std::optional<Secret> token;
  // Front-end files served for every path that no route takes.
  std::optional<std::filesystem::path> static_dir;
  // The word that account registration asks for; none (or empty) closes registration.
  std::optional<Secret> register_word;
  // Where to listen: "host:port" with an IPv4 address, or "[v6]:port". Port 0 lets the
  // system choose.
  std::string addr = "127.0.0.1:0";
  // The core runs on the user's own machine (gates the machine-local methods).
  bool local = false;
  // Make sure the single local user exists and sign every new connection in as it.
  bool ensure_user = false;
  // The port of this machine's SSH server that a published machine's relayed connections
  // reach (on 127.0.0.1).
  std::uint16_t ssh_port = 22;
  // Threads running the server and the engine; 0 means one per hardware thread.
  unsigned threads = 0;
  // How long a client may take to send a request's head, and then its body; a slower one
  // is dropped. It also bounds the WebSocket handshake of /rpc.
  std::chrono::milliseconds request_time{15'000};
  // The device relay's bounds and its wait for a device's stream.
  relay::HubLimits relay;
  // Connections open at once; 0 takes a quarter of the process's descriptor limit (at
  // least 64). Above it a connection gets one short-lived answer: /health still says
  // "ok", anything else 503 with kBusyText.
  std::size_t max_connections = 0;
  // What one remote address may hold: connections not signed in and signed in, and turns
  // at password hashing (shares.hpp). A connection past its address's share is answered
  // 503 with kBusyText at once; a sign-in or registration that finds no turn, 503 with
  // kHashingBusyText and Retry-After.
  ShareLimits shares;
  // Loopback addresses count only towards the whole server's bounds, unless trusted
  // proxies are named: then every address is counted.
  bool exempt_loopback = true;
  // Reverse proxies in front of the server, as IP addresses. For a connection from one of
  // them the client is the rightmost address of X-Forwarded-For that is not itself a
  // trusted proxy (X-Real-IP when there is no X-Forwarded-For); every per-address bound
  // and log line keys on that client. A request that names no client counts as the proxy.
  std::vector<std::string> trusted_proxies;
  // Threads that hash passwords for the account routes.
  unsigned hashing_threads = 2;
  // A /rpc socket from which nothing (not even the answer to a ping) arrives for this long
  // is closed, and its sessions end with it; a ping goes out when half of it has passed.
  std::chrono::milliseconds rpc_idle{60'000};
};

// The refusal above the connection cap.
inline constexpr std::string_view kBusyText = "сервер занят: открыто слишком много соединений";
// The refusal of a sign-in or registration while the hashing queue (or the caller's share
// of it) is full; it comes with Retry-After.
inline constexpr std::string_view kHashingBusyText = engine::LoginGuard::kHashingBusy;
// The refusal of a /rpc socket from a page of another origin on a core without a token.
inline constexpr std::string_view kForeignOriginText = "страница с другого адреса не может открыть ядро";

// A running server. It serves until stop() or until the handle is destroyed, so keep the
// handle for as long as the server should run (the desktop keeps it for the process).
class Server {
 public:
  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  ~Server();

  // The bound port, never 0.
  std::uint16_t port() const;
  // The bound address with its port, e.g. "127.0.0.1:43117" or "[::1]:43117".
  std::string address() const;
  // Stops accepting, closes every connection, stops the threads and releases the engine.
  // Idempotent; must not be called from one of the server's own threads.
  void stop();

  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Opens the engine (engine::open_engine with data_dir, local, ensure_user and the server's
// login guard), resumes publishing, binds `addr` and serves. Blocks until the listener is
// bound. A bind failure is "не занять адрес {addr}" with the system's text as its cause.
// Defined in its own translation unit (library quorl_server_start), which links the engine.
Result<Server> start(ServerConfig config);
// The same, with `prepare` run on the opened core before it serves (where the outside
// services are, for a server started against stand-ins).
Result<Server> start(ServerConfig config, std::function<void(engine::Core&)> prepare);

// What start() does after the engine is chosen; tests hand in an engine of their own.
// `open` runs once on the caller's thread with the server's io_context (already running on
// its thread pool) and the server's login guard, the one the engine's auth.login must use.
using EngineFactory = std::function<Result<std::shared_ptr<engine::Engine>>(
    boost::asio::io_context& io, std::shared_ptr<Guard> guard)>;
// The store of the account and vault routes, asked for once after `open` has run; without
// one those routes answer 500.
using StoreFactory = std::function<std::shared_ptr<store::Store>()>;
Result<Server> serve(ServerConfig config, EngineFactory open, StoreFactory store = {});

}  // namespace quorl::server
