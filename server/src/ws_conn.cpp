// The Beast WebSocket behind WsConn: the accept, the reads and the writes of /rpc.
#include "ws_conn.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include "http.hpp"

namespace quorl::server {

namespace websocket = beast::websocket;

// Over the bare socket: the HTTP side never sets a time limit on its stream, and the
// WebSocket layer over a plain socket costs far less to build than over beast::tcp_stream.
struct WsConn::Impl {
  explicit Impl(tcp::socket&& socket) : ws(std::move(socket)) {}

  websocket::stream<tcp::socket> ws;
  beast::flat_buffer buffer;
};

WsConn::WsConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConn::~WsConn() = default;

asio::any_io_executor WsConn::executor() const { return impl_->ws.get_executor(); }

asio::awaitable<std::optional<WsConn::Message>> WsConn::read() {
  auto& s = *impl_;
  s.buffer.clear();
  beast::error_code ec;
  co_await s.ws.async_read(s.buffer, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  const auto data = s.buffer.cdata();
  co_return Message{std::string_view(static_cast<const char*>(data.data()), data.size()), s.ws.got_text()};
}

asio::awaitable<bool> WsConn::write(std::string_view text) {
  auto& s = *impl_;
  beast::error_code ec;
  s.ws.text(true);
  co_await s.ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

namespace {

// Liveness, kept apart from the reads and writes: the handshake has its time limit, and a
// ping goes out whenever the socket has been silent for half the idle time; a peer that
// stays silent the whole idle time is dropped, its sessions with it. The upgrade's answer
// names no library (the WebSocket layer would name itself unless a name is given).
void set_liveness(websocket::stream<tcp::socket>& ws, const Liveness& liveness) {
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = liveness.handshake;
  limits.idle_timeout = liveness.idle;
  limits.keep_alive_pings = true;
  ws.set_option(limits);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "quorl"); }));
}

}  // namespace

asio::awaitable<std::shared_ptr<WsConn>> accept_websocket(Exchange& ex, std::size_t max_message, Liveness liveness) {
  auto impl = std::make_unique<WsConn::Impl>(ex.stream.release_socket());
  impl->ws.read_message_max(max_message);
  impl->ws.auto_fragment(false);
  set_liveness(impl->ws, liveness);
  beast::error_code ec;
  co_await impl->ws.async_accept(ex.request(), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return nullptr;
  co_return std::make_shared<WsConn>(std::move(impl));
}

}  // namespace quorl::server
