#pragma once
// Inside the server library only: the HTTP side as the route handlers see it. Beast and
// Asio appear here, so no public header includes this one.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/message_generator.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/verb.hpp>

#include "engine/channel.hpp"
#include "guard.hpp"
#include "shares.hpp"
#include "watch.hpp"
#include "util/secret.hpp"

namespace quorl::store {
class Store;
}
namespace quorl::server::relay {
class Hub;
}

namespace quorl::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// What every route handler shares.
struct AppState {
  std::optional<Secret> token;
  std::optional<Secret> register_word;  // never empty when present
  std::shared_ptr<engine::Engine> core;
  std::shared_ptr<Guard> guard;
  std::optional<std::filesystem::path> static_dir;
  asio::any_io_executor pool;  // the thread pool's executor, for request tasks
  // Where an upgraded /rpc socket goes to live: the executor of one of a few threads kept
  // for those sockets (server.cpp). None keeps it on its connection's strand.
  std::function<asio::any_io_executor()> rpc_home;
  // The accounts and vaults of the sync server; null serves those routes with 500.
  std::shared_ptr<store::Store> store;
  // A few threads of the server's own for the account routes' password hashing, so a flood
  // of sign-ins waits there and never on the loop or the engine's pools. Every hash takes
  // a turn from `shares` first, which bounds this queue.
  asio::any_io_executor blocking;
  // A thread for the quick store calls of route sign-in and the vault: a token is looked up
  // here, never behind the password hashes.
  asio::any_io_executor lookups;
  // Each remote address's share of the connections and of the hashing turns.
  std::shared_ptr<Shares> shares;
  bool exempt_loopback = true;
  // The reverse proxies whose forwarded client addresses are believed (server.hpp).
  std::vector<asio::ip::address> trusted_proxies;
  // Counts and locks written to the log for the operator (watch.hpp).
  std::shared_ptr<Watch> watch;
  // How long a client may take to send a request's head, and then its body.
  std::chrono::milliseconds request_time{15'000};
  // The device relay, shared by its routes.
  std::shared_ptr<relay::Hub> hub;
  // The open-connection cap and the silence after which a /rpc socket is closed.
  std::size_t max_connections = 1024;
  std::chrono::milliseconds rpc_idle{60'000};
  // Connections open now, and those over the cap being answered.
  std::shared_ptr<std::atomic<std::size_t>> open = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<std::size_t>> overflow = std::make_shared<std::atomic<std::size_t>>(0);
};

// One request as a handler gets it: the header is read, the body is not. A handler that
// needs the body reads it with read_body, with its own limit; a body left unread closes
// the connection after the response.
struct Exchange {
  beast::tcp_stream& stream;
  beast::flat_buffer& buffer;
  http::request_parser<http::string_body>& parser;
  std::shared_ptr<const AppState> state;
  std::string_view path;
  std::string_view query;
  // The connection's place in its address's share (promoted once it proves an account).
  Shares::Place* place = nullptr;
  // When the request's head was read: a one-time code is judged by this time.
  std::chrono::system_clock::time_point arrived = std::chrono::system_clock::now();
  bool head = false;  // a HEAD served by a GET route: the same status and headers, no body
  // The client's address as the shares key it, for the log: the address a trusted proxy
  // forwarded, else the connection's own; never empty.
  std::string_view client;

  // The caller's address as the shares key it; empty when exempt.
  const std::string& peer() const {
    static const std::string none;
    return place ? place->address() : none;
  }

  const http::request<http::string_body>& request() const { return parser.get(); }
  // Whether the connection may carry another request after this one's response.
  bool keep_alive() const { return parser.get().keep_alive() && parser.is_done(); }
};

// A response to write, or none when the handler took the connection over (WebSocket).
using Reply = std::optional<http::message_generator>;
using Handler = std::function<asio::awaitable<Reply>(Exchange&)>;

// Every answer carries the server's time: a client compares it with its own clock, since
// a sync's newer-wins needs the devices' clocks to agree.
void stamp_date(http::fields& fields);

// A plain response; for HEAD the body is left out and its length kept.
http::message_generator text_reply(const Exchange& ex, http::status status, std::string body,
                                   std::string_view content_type = "text/plain; charset=utf-8");
http::message_generator empty_reply(const Exchange& ex, http::status status);

class Router {
 public:
  // `websocket` routes answer GET with an upgrade only; other GET routes also answer HEAD.
  void add(std::string path, http::verb method, Handler handler, bool websocket = false);
  asio::awaitable<Reply> handle(Exchange& ex) const;

 private:
  struct Route {
    http::verb method;
    bool websocket;
    Handler handler;
  };
  std::map<std::string, std::vector<Route>, std::less<>> routes_;
};

// The route table of the core server.
std::shared_ptr<const Router> make_router();

// Serves one accepted connection until it closes. A connection over the cap (`over_cap`)
// gets one answer within a short time: /health as usual, anything else 503. A connection
// from a trusted proxy moves its place to the share of the client each request names.
asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const AppState> state,
                                       std::shared_ptr<const Router> router, bool over_cap = false,
                                       std::unique_ptr<Shares::Place> place = nullptr);

// A remote address as the shares key it: an IPv4 address as written (a mapped one as
// IPv4), an IPv6 address by its /64 (one host usually has the whole of it).
std::string address_key(const asio::ip::address& address);
// Whether the address is loopback (127.0.0.0/8, ::1, or IPv4 loopback mapped into IPv6).
bool is_loopback(const asio::ip::address& address);
// Whether `address` is one of `trusted` (an IPv4 address mapped into IPv6 as itself).
bool is_trusted(const asio::ip::address& address, const std::vector<asio::ip::address>& trusted);
// The client a request from a trusted proxy names: walking X-Forwarded-For (all its
// headers, in order) from the right, the first address that is not a trusted proxy; with
// no X-Forwarded-For, X-Real-IP. None when the request names no client, when the entry
// reached is not an address, or when every entry is a trusted proxy: the request is the
// proxy's own. Entries may be "v4", "v6", "v4:port", "[v6]" or "[v6]:port".
std::optional<asio::ip::address> forwarded_client(const http::fields& head,
                                                  const std::vector<asio::ip::address>& trusted);

// TCP keepalive on an accepted socket, so a peer that vanished without a word (a machine
// switched off, a dropped network) is noticed even while nothing is being sent.
void keep_alive(tcp::socket& socket);

// Whether a /rpc upgrade on a core without a token comes from the core's own page: no
// Origin at all (not a browser), or an http(s) Origin naming the very host and port the
// request was sent to.
bool own_origin(std::string_view origin, std::string_view host);

// Static front-end files (GET and HEAD) for paths that no route takes.
asio::awaitable<Reply> serve_static(Exchange& ex, const std::filesystem::path& root);
// The content type for a file name, by its extension.
std::string_view content_type_of(const std::filesystem::path& file);

// GET /rpc (the WebSocket session) and GET /health.
asio::awaitable<Reply> rpc(Exchange& ex);
asio::awaitable<Reply> health(Exchange& ex);

}  // namespace quorl::server
