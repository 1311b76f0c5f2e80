// The Beast side of the test client: the one source of the tests and benchmarks that
// instantiates a WebSocket client and an HTTP client.
#include <algorithm>
#include <atomic>
#include <cctype>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "support/rpc_client.hpp"

namespace quorl::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

tcp::endpoint loopback(std::uint16_t port) { return tcp::endpoint(asio::ip::make_address("127.0.0.1"), port); }

template <class Fields>
HttpReply reply_of(const http::response<http::string_body, Fields>& res) {
  HttpReply out;
  out.status = static_cast<int>(res.result_int());
  // Repeated headers are kept as separate entries in the order they came; header() gives the first
  // that matches.
  for (const auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  out.body = res.body();
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::string HttpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return {};
}

HttpReply fetch(std::uint16_t port, std::string_view method, std::string_view target, const Headers& headers) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(loopback(port));
  http::request<http::empty_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1");
  // set() replaces, so a caller's own Host header wins over the default, and a name given twice
  // keeps its last value.
  for (const auto& [name, value] : headers) req.set(name, value);
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A reply to HEAD may state a Content-Length with no body behind it; without the skip the read
  // would wait for those bytes.
  parser.skip(req.method() == http::verb::head);
  http::read(socket, buffer, parser);
  return reply_of(parser.get());
}

struct WsClient::Impl {
  // Declared before the stream that is built on it, so that it is also destroyed after it.
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer buffer;
  // Counted by the reading thread, looked at from any (a test waits on them while another
  // thread reads).
  std::atomic<int> pings{0};
  std::atomic<int> pongs{0};
  End end = End::Open;

  // Success and a cancelled read leave the state as it was, which is why a timeout still reads as
  // Open.
  void ended(const beast::error_code& ec) {
    if (ec == websocket::error::closed)
      end = End::CloseFrame;
    else if (ec && ec != asio::error::operation_aborted)
      end = End::Dropped;
  }

  std::string take() {
    std::string text = beast::buffers_to_string(buffer.data());
    // Empties the buffer, since the next read would otherwise append to this message.
    buffer.consume(buffer.size());
    return text;
  }
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
WsClient::~WsClient() = default;

HttpReply WsClient::open(std::uint16_t port, std::string_view target) {
  auto& ws = impl_->ws;
  ws.next_layer().connect(loopback(port));
  ws.next_layer().set_option(tcp::no_delay(true));
  ws.read_message_max(std::size_t{64} << 20);
  // The raw pointer holds because Impl owns the stream that keeps this callback. The callback runs
  // inside reads, so nothing is counted while nobody reads.
  ws.control_callback([impl = impl_.get()](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) ++impl->pings;
    if (kind == websocket::frame_type::pong) ++impl->pongs;
  });
  websocket::response_type res;
  beast::error_code ec;
  // A declined handshake sets ec but also fills res, so the caller learns of it from the status,
  // say 401, and not from an exception.
  ws.handshake(res, "127.0.0.1", target, ec);
  return reply_of(res);
}

void WsClient::send_text(std::string_view text) {
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text));
}

void WsClient::send_binary(std::string_view bytes) {
  impl_->ws.binary(true);
  impl_->ws.write(asio::buffer(bytes));
  impl_->ws.text(true);
}

void WsClient::send_binary_frame(std::string_view bytes) {
  // Turned off for this one message and back on below, so that later sends are split again.
  impl_->ws.auto_fragment(false);
  impl_->ws.binary(true);
  impl_->ws.write(asio::buffer(bytes));
  impl_->ws.text(true);
  impl_->ws.auto_fragment(true);
}

std::string WsClient::read() {
  beast::error_code ec;
  impl_->ws.read(impl_->buffer, ec);
  // Recorded before the throw, so a caller that catches it can ask end() how the socket went.
  impl_->ended(ec);
  if (ec) throw beast::system_error(ec);
  return impl_->take();
}

// Starts an asynchronous read and runs the context on this thread for at most `limit`. The handler
// writes to locals by reference, so the function may not return while the read is pending: on a
// timeout it cancels the socket and runs the context until the handler has been called. That
// normally reports an aborted read and gives none.
std::optional<std::string> WsClient::read_for(std::chrono::milliseconds limit) {
  auto& s = *impl_;
  bool done = false;
  beast::error_code error;
  s.ws.async_read(s.buffer, [&](beast::error_code ec, std::size_t) {
    done = true;
    error = ec;
  });
  // A context that ran out of work in an earlier call stays stopped; without the restart run_for
  // would return at once and look like a timeout.
  s.io.restart();
  s.io.run_for(limit);
  if (!done) {
    s.ws.next_layer().cancel();
    s.io.restart();
    s.io.run();
  }
  if (done) s.ended(error);
  if (!done || error) {
    // Drops the part of a message that had arrived, so it cannot be taken for the start of
    // another.
    s.buffer.consume(s.buffer.size());
    return std::nullopt;
  }
  return s.take();
}

bool WsClient::got_text() const { return impl_->ws.got_text(); }

void WsClient::close() {
  // The error is dropped on purpose, as closing a socket that has already ended is allowed.
  beast::error_code ec;
  impl_->ws.close(websocket::close_code::normal, ec);
}

void WsClient::ping(std::string_view payload) {
  // A control frame carries at most 125 bytes, so a payload of 200 is cut to its first 125.
  const auto cut = payload.substr(0, 125);
  impl_->ws.ping(websocket::ping_data(cut.data(), cut.size()));
}
int WsClient::pings_seen() const { return impl_->pings; }
int WsClient::pongs_seen() const { return impl_->pongs; }
WsClient::End WsClient::end() const { return impl_->end; }
int WsClient::close_code() const { return static_cast<int>(impl_->ws.reason().code); }
std::string WsClient::close_reason() const { const auto& r = impl_->ws.reason().reason;
  return std::string(r.data(), r.size()); }

}  // namespace quorl::test
