// The /rpc WebSocket: admission by the core token, then one session per socket. Every
// readable request runs as a task of its own; replies and pushed events leave through one
// unbounded queue and one writer, in the order they reach it.
#include <atomic>
#include <deque>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse_query.hpp>

#include "frame.hpp"
#include "http.hpp"
#include "util/log.hpp"

namespace quorl::server {
namespace {

namespace websocket = beast::websocket;
using Socket = websocket::stream<beast::tcp_stream>;

constexpr auto kWsTarget = "quorl_server::ws";
// Files travel whole inside single messages (file reads and writes), so the limit is
// generous; a frame above it ends the socket.
constexpr std::size_t kMaxMessage = std::size_t{64} << 20;

// Same length and same bytes, looking at every byte whatever the first mismatch.
bool same_token(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return diff == 0;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Socket ws) : ws_(std::move(ws)), wake_(ws_.get_executor()) {}

  // Puts one whole frame on the outgoing queue; from any thread. Dropped once the
  // session's reading has ended or its writer failed.
  void push(std::string frame) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      if (self->closed_) return;
      self->out_.push_back(std::move(frame));
      self->wake_.cancel();
    });
  }

  asio::awaitable<void> run(std::shared_ptr<const AppState> state);

 private:
  asio::awaitable<void> write_loop();
  void close_queue() {
    closed_ = true;
    out_.clear();
    wake_.cancel();
  }

  Socket ws_;
  asio::steady_timer wake_;
  std::deque<std::string> out_;  // touched on the socket's strand only
  bool closed_ = false;
};

// The one reply of one request. Whoever finishes first wins: the method's answer, an
// exception thrown while starting it, or, when the engine drops the request without an
// answer, the destructor; the page never waits for a reply that cannot come.
class PendingReply {
 public:
  PendingReply(std::weak_ptr<Session> session, std::uint64_t id, std::string method)
      : session_(std::move(session)), id_(id), method_(std::move(method)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!done_.load()) finish(std::unexpected(Error("внутренняя ошибка: запрос завершился без ответа")));
  }

  void finish(Result<json::Value> result) noexcept {
    if (done_.exchange(true)) return;
    std::string frame;
    try {
      if (result) {
        frame = ws::write_success(id_, std::move(*result));
      } else {
        QLOG_WARN(kWsTarget, "отказ: {} method={}", result.error().text(), method_);
        frame = ws::write_failure(id_, result.error());
      }
    } catch (const std::exception& e) {
      frame = ws::write_failure(id_, "error", std::string("внутренняя ошибка: ") + e.what());
    }
    if (auto s = session_.lock()) s->push(std::move(frame));
  }

 private:
  std::weak_ptr<Session> session_;
  std::uint64_t id_;
  std::string method_;
  std::atomic<bool> done_{false};
};

asio::awaitable<void> Session::write_loop() {
  auto self = shared_from_this();
  beast::error_code ec;
  for (;;) {
    if (out_.empty()) {
      if (closed_) break;
      wake_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    std::string frame = std::move(out_.front());
    out_.pop_front();
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      close_queue();
      break;
    }
  }
}

asio::awaitable<void> Session::run(std::shared_ptr<const AppState> state) {
  auto self = shared_from_this();
  std::weak_ptr<Session> weak = self;
  asio::co_spawn(ws_.get_executor(), write_loop(), asio::detached);

  auto channel = state->core->open_channel([weak](json::Value event) {
    auto s = weak.lock();
    if (!s) return;
    try {
      s->push(json::write(event, json::Order::Declared));
    } catch (const std::exception&) {
      // An event that cannot be written is skipped; the next one is tried.
    }
  });

  beast::error_code ec;
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    if (!ws_.got_text()) continue;
    const auto data = buffer.cdata();
    auto request = ws::read_request(std::string_view(static_cast<const char*>(data.data()), data.size()));
    if (!request) continue;
    // The channel starts each method as a task of its own and returns at once, so the
    // loop reads on while requests run.
    auto pending = std::make_shared<PendingReply>(weak, request->id, request->method);
    try {
      channel->dispatch(std::move(request->method), std::move(request->params),
                        [pending](Result<json::Value> result) { pending->finish(std::move(result)); });
    } catch (const std::exception& e) {
      pending->finish(std::unexpected(Error(std::string("внутренняя ошибка: ") + e.what())));
    } catch (...) {
      pending->finish(std::unexpected(Error("внутренняя ошибка")));
    }
  }
  // Running requests finish on their own; their replies find the queue closed.
  channel.reset();
  close_queue();
}

}  // namespace

asio::awaitable<Reply> rpc(Exchange& ex) {
  const auto& req = ex.request();
  if (!websocket::is_upgrade(req)) {
    co_return text_reply(ex, http::status::bad_request, "Expected a WebSocket upgrade request");
  }
  // An upgrade the WebSocket layer would refuse is refused as such before the token is
  // looked at, so a malformed handshake never reads as a token problem.
  if (req.version() != 11 || req.find(http::field::host) == req.end()) {
    co_return text_reply(ex, http::status::bad_request, "Expected a WebSocket upgrade request");
  }
  if (const auto key = req[http::field::sec_websocket_key]; key.empty() || key.size() > 24) {
    co_return text_reply(ex, http::status::bad_request, "Missing or bad Sec-WebSocket-Key");
  }
  if (req[http::field::sec_websocket_version] != "13") {
    http::response<http::string_body> res{http::status::upgrade_required, req.version()};
    res.set(http::field::sec_websocket_version, "13");
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(ex.keep_alive());
    res.body() = "Unsupported Sec-WebSocket-Version";
    res.prepare_payload();
    co_return http::message_generator(std::move(res));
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
  if (ex.state->token && !(token && !token->empty() && same_token(*token, ex.state->token->view()))) {
    co_return text_reply(ex, http::status::unauthorized, "неверный токен ядра");
  }
  if (token) secure_wipe(token->data(), token->size());

  Socket ws(std::move(ex.stream));
  ws.read_message_max(kMaxMessage);
  ws.auto_fragment(false);
  beast::error_code ec;
  co_await ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  auto session = std::make_shared<Session>(std::move(ws));
  co_await session->run(ex.state);
  co_return std::nullopt;
}

}  // namespace quorl::server
