// The device relay's routes and connections: a device's standing connection that receives
// words, a join that waits for the device's stream and then bridges with it, and the
// stream that is handed to its join. The tables are the hub's (relay_hub.hpp).
//
// Bridges copy messages in pieces of at most kPiece bytes, each written to the other side
// before the next is read, so a bridge holds at most one piece per direction however long
// a message is; message kinds are kept, pings and pongs stay with their own connection, a
// Close ends the bridge without crossing it.
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse_query.hpp>

#include "relay_hub.hpp"
#include "routes.hpp"
#include "util/log.hpp"

namespace quorl::server {

namespace relay {

namespace websocket = beast::websocket;

// How long a closing handshake may take once a Close came or went, or a read failed: the
// peer's own Close and its end of the TCP connection are waited for this long at most.
constexpr std::chrono::milliseconds kCloseTime{1000};
// How long a device's new connection stays open, sending nothing, before it replaces an
// earlier one of its id.
constexpr std::chrono::milliseconds kConfirmAfter{1000};

// A relay connection's TCP socket as the WebSocket layer sees it. The layer's own teardown
// (after a Close it answered, or after a read failed and it sent one) waits for the peer
// to end its side of the TCP connection, which a peer that keeps the connection open never
// does; here that wait ends after kCloseTime with the socket closed.
class Bounded {
 public:
  using executor_type = tcp::socket::executor_type;
  explicit Bounded(tcp::socket s) : socket(std::move(s)) {}
  executor_type get_executor() noexcept { return socket.get_executor(); }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return socket.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return socket.async_write_some(buffers, std::forward<Token>(token));
  }
  void close(boost::system::error_code& ec) { socket.close(ec); }

  tcp::socket socket;
};

// The WebSocket layer's customisation points for Bounded, found by argument lookup.
void teardown(beast::role_type role, Bounded& s, beast::error_code& ec) { websocket::teardown(role, s.socket, ec); }

template <class Handler>
void async_teardown(beast::role_type role, Bounded& s, Handler&& handler) {
  // On the executor the operation completes on (the bridge's strand), so the timer's close
  // never races the socket's other operations.
  auto ex = asio::get_associated_executor(handler, s.socket.get_executor());
  auto timer = std::make_shared<asio::steady_timer>(ex, kCloseTime);
  auto done = std::make_shared<bool>(false);
  timer->async_wait([&socket = s.socket, done](boost::system::error_code ec) {
    if (ec || *done) return;
    boost::system::error_code ignored;
    socket.close(ignored);  // the teardown's read ends with it
  });
  websocket::async_teardown(
      role, s.socket,
      asio::bind_executor(ex, [timer, done, handler = std::forward<Handler>(handler)](beast::error_code ec) mutable {
        *done = true;
        timer->cancel();
        std::move(handler)(ec);
      }));
}

void beast_close_socket(Bounded& s) {
  boost::system::error_code ignored;
  s.socket.close(ignored);
}

using Ws = websocket::stream<Bounded>;
using WsPtr = std::shared_ptr<Ws>;

// The hand-over of a device's stream to its waiting join. give() comes from the meet's
// task, the wait from the join's; the timer belongs to the join's strand.
struct Meeting {
  explicit Meeting(asio::any_io_executor join_strand) : timer(std::move(join_strand)) {}

  // False when the join stopped waiting (the stream is then the caller's to drop).
  bool give(WsPtr ws) {
    {
      std::lock_guard lock(mu);
      if (over) return false;
      stream = std::move(ws);
    }
    asio::post(timer.get_executor(), [this, keep = holder.lock()] {
      if (keep) timer.cancel();
    });
    return true;
  }

  // On the join's strand: the stream, or none after `limit`. Either way the hand-over is
  // over afterwards.
  asio::awaitable<WsPtr> wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard lock(mu);
        if (stream || std::chrono::steady_clock::now() >= deadline) {
          over = true;
          co_return std::move(stream);
        }
      }
      timer.expires_at(deadline);
      auto waiting = timer.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)co_await std::move(waiting);
    }
  }

  std::weak_ptr<Meeting> holder;  // itself, for the posted wake-up
  asio::steady_timer timer;
  std::mutex mu;
  bool over = false;  // under mu
  WsPtr stream;       // under mu
};

namespace {

constexpr auto kLog = "quorl_server::agent";
constexpr std::size_t kMaxMessage = std::size_t{64} << 20;
constexpr std::size_t kMaxFrame = std::size_t{16} << 20;
constexpr std::size_t kPiece = 64 * 1024;
using namespace asio::experimental::awaitable_operators;

// A device's word queue, consumed on its standing connection's strand.
class WordBox final : public Outbox, public std::enable_shared_from_this<WordBox> {
 public:
  explicit WordBox(asio::any_io_executor strand) : timer_(std::move(strand)) {}

  bool push(std::string line) override {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      lines_.push_back(std::move(line));
    }
    wake();
    return true;
  }
  void close() override {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    wake();
  }

  // The next line, or none once the box is closed.
  asio::awaitable<std::optional<std::string>> next() {
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (closed_) co_return std::nullopt;
        if (!lines_.empty()) {
          auto line = std::move(lines_.front());
          lines_.pop_front();
          co_return line;
        }
      }
      timer_.expires_at(asio::steady_timer::time_point::max());
      auto waiting = timer_.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)co_await std::move(waiting);
    }
  }

 private:
  void wake() {
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }

  asio::steady_timer timer_;
  std::mutex mu_;
  bool closed_ = false;  // under mu_
  std::deque<std::string> lines_;
};

// Closes a socket once `limit` has passed unless the work it guards ends first; on the
// caller's strand.
class Deadline {
 public:
  Deadline(asio::any_io_executor strand, std::chrono::milliseconds limit, WsPtr ws)
      : timer_(std::make_shared<asio::steady_timer>(strand, limit)), done_(std::make_shared<bool>(false)) {
    timer_->async_wait(asio::bind_executor(strand, [ws = std::move(ws), done = done_](boost::system::error_code ec) {
      if (ec || *done) return;
      boost::system::error_code ignored;
      ws->next_layer().close(ignored);
    }));
  }
  ~Deadline() {
    *done_ = true;
    timer_->cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::shared_ptr<asio::steady_timer> timer_;
  std::shared_ptr<bool> done_;
};

// Completes the upgrade within the relay's limit; none when it failed.
asio::awaitable<WsPtr> upgrade(Exchange& ex) {
  auto strand = co_await asio::this_coro::executor;
  auto ws = std::make_shared<Ws>(ex.stream.release_socket());
  ws->read_message_max(kMaxFrame);
  ws->auto_fragment(false);
  Deadline deadline(strand, ex.state->hub->limits().wait, ws);
  boost::system::error_code ec;
  auto accepting = ws->async_accept(ex.request(), asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(accepting);
  if (ec) co_return nullptr;
  // From here the WebSocket layer bounds every closing handshake (a Close it answers, a
  // failure it reports with a Close): a peer that keeps its TCP connection open after
  // either is let go after kCloseTime. Nothing else on the connection has a time limit.
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = kCloseTime;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws->set_option(limits);
  co_return ws;
}

// Sends a Close frame (without a code when `reason` has none) and waits, within the
// relay's limit, for the closing handshake to end.
asio::awaitable<void> close_with(const WsPtr& ws, websocket::close_reason reason, std::chrono::milliseconds limit) {
  Deadline deadline(co_await asio::this_coro::executor, limit, ws);
  boost::system::error_code ec;
  auto closing = ws->async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(closing);
  ws->next_layer().close(ec);
}

// The next piece of a message. A frame above 16 MiB or a message above 64 MiB fails the
// read: the WebSocket layer checks each frame's declared length against the message
// limit, which is set so that only this frame's 16 MiB remain.
struct Piece {
  std::size_t size = 0;
  bool last = false;  // the message ends with it
  bool text = false;
};
asio::awaitable<std::optional<Piece>> read_piece(Ws& ws, std::span<char> buffer, std::size_t& message) {
  ws.read_message_max(std::min(kMaxMessage, message + kMaxFrame));
  auto reading = ws.async_read_some(asio::buffer(buffer.data(), buffer.size()), asio::as_tuple(asio::use_awaitable));
  auto [ec, n] = co_await std::move(reading);
  if (ec) co_return std::nullopt;
  Piece piece{n, ws.is_message_done(), ws.got_text()};
  message = piece.last ? 0 : message + n;
  co_return piece;
}

// One direction of a bridge; its end ends the whole bridge (both sockets close).
asio::awaitable<void> copy(Ws& from, Ws& to, Ws& other_end) {
  std::vector<char> buffer(kPiece);
  std::size_t message = 0;
  bool first = true;
  for (;;) {
    auto reading = read_piece(from, buffer, message);
    auto piece = co_await std::move(reading);
    if (!piece) break;
    if (first) to.binary(!piece->text);
    first = piece->last;
    if (piece->size == 0 && !piece->last) continue;
    boost::system::error_code ec;
    auto writing = to.async_write_some(piece->last, asio::buffer(buffer.data(), piece->size),
                                       asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(writing);
    if (ec) break;
  }
  boost::system::error_code ignored;
  from.next_layer().close(ignored);
  other_end.next_layer().close(ignored);
}

asio::awaitable<void> bridge(WsPtr join, WsPtr stream) {
  // A Close from either side ends the other side at once: the WebSocket layer reports it
  // here as soon as it arrives, before its closing handshake (bounded by kCloseTime) ends
  // the read. Both copies run on this strand, so the close can't race their operations.
  const auto end_on_close = [](Ws& other) {
    return [&other](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) return;
      boost::system::error_code ignored;
      other.next_layer().close(ignored);
    };
  };
  join->control_callback(end_on_close(*stream));
  stream->control_callback(end_on_close(*join));
  auto both = copy(*join, *stream, *stream) && copy(*stream, *join, *join);
  co_await std::move(both);
  join->control_callback();
  stream->control_callback();
}

// The standing connection of a device: words out, everything the device sends ignored.
// The device was registered (`added`, with its word box) before the upgrade was answered,
// so a join right after the 101 finds it.
asio::awaitable<void> serve_device(std::shared_ptr<Hub> hub, WsPtr ws, std::string user, std::string name,
                                   std::shared_ptr<WordBox> box, std::expected<std::uint64_t, Refusal> added) {
  if (!added) {
    // 1008: refused by the server's rules.
    auto closing = close_with(ws, websocket::close_reason(websocket::close_code::policy_error,
                                                          "слишком много устройств в сети"),
                              hub->limits().wait);
    co_await std::move(closing);
    co_return;
  }
  QLOG_INFO(kLog, "устройство в сети device={}", name);
  // An earlier connection of the same id goes once this one has shown it is really there:
  // it sent something, or it stayed open for kConfirmAfter. A client that resets the
  // connection right after its request may still get its 101 written into the kernel, and
  // must not end the device that is online.
  bool ended = false;
  bool confirmed = false;
  const auto confirm = [&] {
    if (ended || std::exchange(confirmed, true)) return;
    hub->confirm_device(user, *added);
  };
  asio::steady_timer settling(co_await asio::this_coro::executor, kConfirmAfter);
  auto settle = [&]() -> asio::awaitable<void> {
    boost::system::error_code ec;
    auto waiting = settling.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(waiting);
    confirm();
  };
  auto words = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto taking = box->next();
      auto line = co_await std::move(taking);
      if (!line) break;
      ws->text(true);
      boost::system::error_code ec;
      auto sending = ws->async_write(asio::buffer(*line), asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(sending);
      if (ec) break;
    }
    boost::system::error_code ignored;
    ws->next_layer().close(ignored);
  };
  auto ignore = [&]() -> asio::awaitable<void> {
    std::vector<char> buffer(kPiece);
    std::size_t message = 0;
    for (;;) {
      auto reading = read_piece(*ws, buffer, message);
      if (!co_await std::move(reading)) break;
      confirm();
    }
    ended = true;
    settling.cancel();
    box->close();
  };
  auto all = words() && ignore() && settle();
  co_await std::move(all);
  hub->remove_device(user, *added);
  QLOG_INFO(kLog, "устройство ушло из сети device={}", name);
  boost::system::error_code ignored;
  ws->next_layer().close(ignored);
}

asio::awaitable<void> join_device(std::shared_ptr<Hub> hub, WsPtr ws, std::string user, std::string peer) {
  auto meeting = std::make_shared<Meeting>(co_await asio::this_coro::executor);
  meeting->holder = meeting;
  auto word = hub->open_join(user, peer, meeting);
  if (!word) {
    if (word.error() == Refusal::TooMany) {
      // 1013: try again later.
      auto closing = close_with(ws, websocket::close_reason(websocket::close_code::try_again_later,
                                                            "слишком много ожидающих подключений"),
                                hub->limits().wait);
      co_await std::move(closing);
      co_return;
    }
    QLOG_WARN(kLog, "устройства нет в сети peer={}", peer);
    auto closing = close_with(ws, websocket::close_reason(), hub->limits().wait);
    co_await std::move(closing);
    co_return;
  }
  auto waiting = meeting->wait(hub->limits().wait);
  WsPtr stream = co_await std::move(waiting);
  hub->forget(*word);
  if (!stream) {
    QLOG_WARN(kLog, "устройство не пришло за соединением peer={}", peer);
    auto closing = close_with(ws, websocket::close_reason(), hub->limits().wait);
    co_await std::move(closing);
    co_return;
  }
  auto bridging = bridge(std::move(ws), std::move(stream));
  co_await std::move(bridging);
}

asio::awaitable<void> meet(std::shared_ptr<Hub> hub, WsPtr ws, std::string user, std::string word) {
  auto taken = hub->take(word, user);
  if (!taken) {
    auto closing = close_with(ws, websocket::close_reason(), hub->limits().wait);
    co_await std::move(closing);
    co_return;
  }
  QLOG_DEBUG(kLog, "соединение сложилось peer={}", taken->peer);
  // A join that stopped waiting leaves the stream to be dropped here.
  (void)taken->meeting->give(std::move(ws));
}

// The query as form data, the last value of a key winning; none when unreadable.
std::optional<std::map<std::string, std::string>> form_of(const Exchange& ex) {
  const std::string query(ex.query);  // Boost.URL reads up to a NUL, past a view's end
  auto params = boost::urls::parse_query(query);
  if (!params) return std::nullopt;
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  std::map<std::string, std::string> out;
  for (const auto& p : *params) out[p.key.decode(opts)] = p.has_value ? p.value.decode(opts) : std::string();
  return out;
}

// The checks every relay WebSocket makes in this order: the handshake, the query, the
// ticket. The form and the user's id, or the refusal to answer with.
struct Admitted {
  std::map<std::string, std::string> form;
  std::string user;
};
asio::awaitable<std::variant<Admitted, http::message_generator>> admit(Exchange& ex) {
  if (auto refusal = refuse_handshake(ex)) co_return std::move(*refusal);
  auto form = form_of(ex);
  if (!form) co_return text_reply(ex, http::status::bad_request, "Failed to deserialize query string");
  if (!ex.state->hub) co_return empty_reply(ex, http::status::internal_server_error);
  auto signing = ticket(ex);
  auto user = co_await std::move(signing);
  if (!user) co_return text_reply(ex, http::status::unauthorized, std::string(kTicketRefusal));
  form->erase("token");
  co_return Admitted{std::move(*form), user->id};
}

std::optional<std::string> value_of(const std::map<std::string, std::string>& form, const std::string& key) {
  auto it = form.find(key);
  if (it == form.end()) return std::nullopt;
  return it->second;
}

}  // namespace

}  // namespace relay

asio::awaitable<Reply> agent_list(Exchange& ex) {
  auto signing = bearer(ex);
  auto user = co_await std::move(signing);
  if (!user) co_return empty_reply(ex, http::status::unauthorized);
  if (!ex.state->hub) co_return empty_reply(ex, http::status::internal_server_error);
  co_return text_reply(ex, http::status::ok, relay::devices_json(ex.state->hub->seen(user->id)), "application/json");
}

asio::awaitable<Reply> agent_serve(Exchange& ex) {
  auto admitting = relay::admit(ex);
  auto admitted = co_await std::move(admitting);
  if (auto* refusal = std::get_if<http::message_generator>(&admitted)) co_return std::move(*refusal);
  auto& form = std::get<relay::Admitted>(admitted).form;
  auto& user = std::get<relay::Admitted>(admitted).user;
  relay::DeviceInfo info;
  info.id = relay::value_of(form, "id").value_or("");
  if (info.id.empty()) co_return text_reply(ex, http::status::bad_request, "нет имени устройства");
  info.name = relay::value_of(form, "name").value_or(info.id);
  info.os = relay::value_of(form, "os").value_or("");
  info.login = relay::value_of(form, "login").value_or("");
  auto hub = ex.state->hub;
  // Listed before the 101 goes out: once the device reads its answer, a join finds it.
  // Words queued meanwhile wait in its box.
  auto box = std::make_shared<relay::WordBox>(co_await asio::this_coro::executor);
  const std::string name = info.name;
  auto added = hub->add_device(user, std::move(info), box);
  auto upgrading = relay::upgrade(ex);
  auto ws = co_await std::move(upgrading);
  if (!ws) {
    // The upgrade did not complete: the device never came online, and a connection of
    // the same id that is online stays.
    if (added) hub->remove_device(user, *added);
    co_return std::nullopt;
  }
  auto serving = relay::serve_device(std::move(hub), std::move(ws), std::move(user), name, std::move(box), added);
  co_await std::move(serving);
  co_return std::nullopt;
}

asio::awaitable<Reply> agent_join(Exchange& ex) {
  auto admitting = relay::admit(ex);
  auto admitted = co_await std::move(admitting);
  if (auto* refusal = std::get_if<http::message_generator>(&admitted)) co_return std::move(*refusal);
  auto& form = std::get<relay::Admitted>(admitted).form;
  auto& user = std::get<relay::Admitted>(admitted).user;
  auto peer = relay::value_of(form, "id").value_or("");
  if (peer.empty()) co_return text_reply(ex, http::status::bad_request, "не сказано, к кому");
  auto hub = ex.state->hub;
  auto upgrading = relay::upgrade(ex);
  auto ws = co_await std::move(upgrading);
  if (!ws) co_return std::nullopt;
  auto joining = relay::join_device(std::move(hub), std::move(ws), std::move(user), std::move(peer));
  co_await std::move(joining);
  co_return std::nullopt;
}

asio::awaitable<Reply> agent_stream(Exchange& ex) {
  auto admitting = relay::admit(ex);
  auto admitted = co_await std::move(admitting);
  if (auto* refusal = std::get_if<http::message_generator>(&admitted)) co_return std::move(*refusal);
  auto& form = std::get<relay::Admitted>(admitted).form;
  auto& user = std::get<relay::Admitted>(admitted).user;
  auto word = relay::value_of(form, "word").value_or("");
  auto hub = ex.state->hub;
  auto upgrading = relay::upgrade(ex);
  auto ws = co_await std::move(upgrading);
  if (!ws) co_return std::nullopt;
  auto meeting = relay::meet(std::move(hub), std::move(ws), std::move(user), std::move(word));
  co_await std::move(meeting);
  co_return std::nullopt;
}

}  // namespace quorl::server
