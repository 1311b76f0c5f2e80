// GET /rpc: the WebSocket upgrade, admitted by the core token. The admitted socket is
// handed to its session (session.cpp); Beast's WebSocket lives behind ws_conn.hpp.
#include <unistd.h>

#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/parse_query.hpp>

#include "crypto/compare.hpp"
#include "http.hpp"
#include "server.hpp"
#include "session.hpp"
#include "task/on_loop.hpp"
#include "ws_conn.hpp"

namespace quorl::server {
namespace {

namespace websocket = beast::websocket;

// Files travel whole inside single messages (file reads and writes), so the limit is
// generous; a frame above it ends the socket.
constexpr std::size_t kMaxMessage = std::size_t{64} << 20;

// The socket of an upgraded request, moved to `home`: the descriptor leaves this executor's
// reactor and joins the home's, with every option it has. Left where it is when it cannot.
tcp::socket move_home(tcp::socket socket, const asio::any_io_executor& home) {
  beast::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return socket;
  const auto fd = socket.release(ec);
  if (ec) return socket;
  tcp::socket moved(home);
  moved.assign(protocol, fd, ec);
  if (ec) ::close(fd);  // the socket is closed, and the handshake fails on it
  return moved;
}

// The upgrade and the session, both on the socket's executor.
asio::awaitable<void> upgrade_and_serve(Exchange& ex, tcp::socket socket, SessionLink link) {
  auto conn = co_await accept_websocket(ex, std::move(socket), kMaxMessage,
                                        Liveness{ex.state->request_time, ex.state->rpc_idle});
  if (conn) co_await run_session(std::move(conn), ex.state->core, std::move(link));
}

}  // namespace

std::optional<http::message_generator> refuse_handshake(const Exchange& ex) {
  const auto& req = ex.request();
  if (!websocket::is_upgrade(req)) {
    return text_reply(ex, http::status::bad_request, "Expected a WebSocket upgrade request");
  }
  // An upgrade the WebSocket layer would refuse is refused as such before the token is
  // looked at, so a malformed handshake never reads as a token problem.
  if (req.version() != 11 || req.find(http::field::host) == req.end()) {
    return text_reply(ex, http::status::bad_request, "Expected a WebSocket upgrade request");
  }
  if (const auto key = req[http::field::sec_websocket_key]; key.empty() || key.size() > 24) {
    return text_reply(ex, http::status::bad_request, "Missing or bad Sec-WebSocket-Key");
  }
  if (req[http::field::sec_websocket_version] != "13") {
    http::response<http::string_body> res{http::status::upgrade_required, req.version()};
    stamp_date(res);
    res.set(http::field::sec_websocket_version, "13");
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(ex.keep_alive());
    res.body() = "Unsupported Sec-WebSocket-Version";
    res.prepare_payload();
    return http::message_generator(std::move(res));
  }
  return std::nullopt;
}

asio::awaitable<Reply> rpc(Exchange& ex) {
  if (auto refusal = refuse_handshake(ex)) co_return std::move(*refusal);
  const auto& req = ex.request();
  // Without a token any page the browser has open could reach this core: only the core's
  // own page (or a client that is no browser and sends no Origin) may open the socket.
  if (!ex.state->token) {
    const auto origin = req.find(http::field::origin);
    if (origin != req.end() && (origin->value().empty() || !own_origin(origin->value(), req[http::field::host]))) {
      if (ex.state->watch) ex.state->watch->count(Watch::Kind::Refused, ex.client);
      co_return text_reply(ex, http::status::forbidden, std::string(kForeignOriginText));
    }
  }
  // The query never reaches a log line: it carries the token.
  std::optional<std::string> token;
  // A copy: this Boost.URL reads its argument up to a NUL, past the end of the target.
  const std::string query(ex.query);
  auto params = boost::urls::parse_query(query);
  if (!params) co_return text_reply(ex, http::status::bad_request, "Failed to deserialize query string");
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  for (const auto& p : *params) {
    if (p.key.decode(opts) == "token") token = p.has_value ? p.value.decode(opts) : std::string();
  }
  if (ex.state->token && !(token && !token->empty() && crypto::equal_constant_time(*token, ex.state->token->view()))) {
    if (ex.state->watch) ex.state->watch->count(Watch::Kind::Refused, ex.client);
    co_return text_reply(ex, http::status::unauthorized, "неверный токен ядра");
  }
  if (token) secure_wipe(token->data(), token->size());

  // The core token proves the caller as a sign-in does.
  Shares::Place* place = ex.place;
  if (place && ex.state->token) place->promote();
  SessionLink link{ex.peer(), nullptr, std::string(ex.client), ex.state->watch};
  if (place) link.signed_in = [place] { place->promote(); };
  // The socket moves to a home of its own, where it is read, its requests dispatched and
  // its typing answered on one thread: on the shared pool every request woke a second
  // thread to take over the wait for the next one, which cost a keystroke's echo more
  // than all the rest of its work. This connection's coroutine waits for the session.
  auto socket = ex.stream.release_socket();
  auto home = ex.state->rpc_home ? ex.state->rpc_home() : asio::any_io_executor();
  if (!home) {
    co_await upgrade_and_serve(ex, std::move(socket), std::move(link));
    co_return std::nullopt;
  }
  socket = move_home(std::move(socket), home);
  co_await task::on_loop(home, upgrade_and_serve(ex, std::move(socket), std::move(link)));
  co_return std::nullopt;
}

}  // namespace quorl::server
