// The Beast WebSocket behind WsConn: the accept and the reads of /rpc, and the one queue
// every outgoing byte of the socket passes through.
//
// Why the messages are framed here and not by Beast: Beast writes one message per
// operation, and a flood of small events then costs one socket write (and one trip to the
// strand) each. Server frames are unmasked, so a text frame is a header of 2 to 10 bytes
// and the text itself; the writer sends every queued frame in one gathered write. The
// WebSocket layer still writes its own frames (the 101 answer, pongs, the close): it sees
// the socket through `Wire`, whose writes join the same queue whole and in order, so a
// pong can never land inside a half-written message, and whose teardown waits its turn
// behind everything queued before it.
//
// Writing through: a message sent while the queue is empty and no write is under way is
// written at once by the sending thread (the terminal's reader, or the strand answering a
// keystroke) with one non-blocking send, under the queue's lock. Posting it to the strand
// instead costs a wake-up of another thread and a switch to it per event, which on a flood
// of small events or a single echoed key is most of the cost. What the kernel does not
// take at once is queued, its sent part skipped, and the strand's writer goes on with it.
//
// Holding a reply back: the answer to a keystroke is a frame the page does not wait for,
// and the echo the keystroke causes follows it within a fraction of a millisecond. Sent
// alone it costs a socket write and a wake-up of the page of its own, and on the page's
// side the echo then waits behind it. So such a message (`send_held`) is kept in the queue
// while nothing else is, and goes out in the same write as the next message, which is
// usually the echo; when none comes (a key typed at a password prompt) a short timer on
// the strand writes it alone. At most kMaxHeld messages wait so.
// The rules that keep this safe:
//   - the send happens only with `writing` false and nothing pending but held messages,
//     which go first in the same send, so it never overlaps the strand's async write nor
//     reorders anything;
//   - it happens under `mu`, and the socket is closed only under `mu` too (`close_fd`), so
//     the descriptor it writes to can never be closed (and its number reused) meanwhile;
//   - once the close frame is queued no message is accepted, so none goes out after it.
#include "ws_conn.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include <array>
#include <cstdint>
#include <functional>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket.hpp>

#include "http.hpp"

namespace quorl::server {

namespace websocket = beast::websocket;

namespace {

// A read buffer grown past this by one large message is given back before the next read.
constexpr std::size_t kKeepReadBuffer = std::size_t{64} << 10;
// What the kernel may hold of the socket's output. Left to itself it grows to megabytes on
// a fast link, all of which a slow page must read through before it sees what came after
// (Ctrl+C typed during a flood); the core's own queue keeps the writes large.
constexpr int kSendBuffer = 256 << 10;
// How long a held message waits for a message to go out with, and how many may wait.
constexpr auto kHoldFor = std::chrono::milliseconds(5);
constexpr std::size_t kMaxHeld = 16;

}  // namespace

// The socket as the WebSocket layer sees it: reads go straight to the socket, writes go
// whole into the connection's queue.
class Wire {
 public:
  using executor_type = tcp::socket::executor_type;

  Wire(tcp::socket&& socket, WsConn::Impl* owner) : socket(std::move(socket)), owner_(owner) {}

  executor_type get_executor() noexcept { return socket.get_executor(); }

  // The WebSocket layer reads on only after bytes came (or a message was taken), so each
  // read it starts says the peer was heard from just now.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    heard();
    return socket.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token);

  // Runs `teardown` once everything queued before it has been written.
  bool after_queued(std::move_only_function<void()> teardown);
  // Closes the socket (the WebSocket layer's timeouts and failures).
  void close();
  // From here on every message waits for the strand's writer (the teardown closes later).
  void stop_writing_through();
  void heard();

  tcp::socket socket;

 private:
  WsConn::Impl* owner_;
};

struct WsConn::Impl : std::enable_shared_from_this<WsConn::Impl> {
  explicit Impl(tcp::socket&& socket) : executor(socket.get_executor()), ws(std::move(socket), this) {}

  // One entry of the queue: a text frame (its header and its text), bytes the WebSocket
  // layer wrote, or the teardown it asked for.
  struct Item {
    std::array<char, 10> head{};
    std::uint8_t head_len = 0;
    std::string body;
    // A message sent around kept text: that text, then `tail`, follow the body.
    std::unique_ptr<const WsConn::Kept> middle;
    std::string tail;
    std::move_only_function<void()> action;
    std::size_t sent = 0;  // of all the parts, already written through
    bool held = false;     // may wait in the queue for a message to go out with
    std::size_t size() const {
      return head_len + body.size() + (middle ? middle->text().size() : 0) + tail.size() - sent;
    }
    // Calls `add(data, length)` for what is left of each part, in order.
    template <class Add>
    void left(Add&& add) const {
      const std::string_view parts[] = {std::string_view(head.data(), head_len), body,
                                        middle ? middle->text() : std::string_view(), tail};
      std::size_t skip = sent;
      for (auto part : parts) {
        if (skip >= part.size()) {
          skip -= part.size();
          continue;
        }
        add(part.data() + skip, part.size() - skip);
        skip = 0;
      }
    }
  };

  asio::any_io_executor executor;  // the socket's: a strand, or a thread of its own
  websocket::stream<Wire> ws;
  beast::flat_buffer buffer;

  mutable std::mutex mu;  // guards everything below
  std::deque<Item> pending;
  std::size_t queued = 0;
  bool writing = false;  // a write is under way or about to start
  bool ended = false;    // nothing more is written
  bool data_ended = false;  // the close went out (or the output ended): no more messages
  bool upgraded = false;  // the 101 answer is queued: raw writes are WebSocket frames now
  bool full = false;
  bool fd_closed = false;  // the socket was closed: nothing is written through any more
  int fd = -1;  // the socket's descriptor once upgraded; written through only under `mu`
  // Held messages in `pending`; while no write is under way `pending` holds nothing else.
  std::size_t held = 0;
  bool hold_timer_set = false;  // the timer that writes held messages is on its way
  WsConn::Marks marks{std::size_t(-1), std::size_t(-1)};
  std::function<void()> written;

  std::vector<Item> batch;  // the write under way; the strand only
  std::vector<asio::const_buffer> buffers;

  // Liveness, on the strand only. The WebSocket layer's own idle timer is re-armed at
  // every read, which per request costs a cancelled wait run on another thread and a
  // reprogrammed timer; this one wakes twice per idle time and looks at when the peer was
  // last heard from.
  std::optional<asio::steady_timer> watch;
  std::optional<asio::steady_timer> hold_timer;  // writes what was held too long
  std::chrono::milliseconds idle{0};
  std::chrono::steady_clock::time_point last_heard;
  bool pinged = false;  // since the peer was last heard from

  void heard() {
    last_heard = std::chrono::steady_clock::now();
    pinged = false;
  }

  // A ping once half the idle time has passed in silence (a live browser answers it); the
  // socket is dropped, its sessions with it, once the whole of it has. Defined below Wire's
  // writes: the WebSocket layer checks them when this is compiled.
  void watch_liveness();

  // Under `mu`: a message the socket takes at once is written through; else the item is
  // queued and the writer started when idle.
  bool put(Item item, bool message) {
    std::unique_lock lock(mu);
    if (ended || (message && data_ended)) return false;
    if (!message && upgraded && !item.body.empty() && (item.body[0] & 0x0F) == 0x8) data_ended = true;
    const bool idle = !writing && pending.size() == held;  // nothing but held messages waits
    if (message && idle && fd >= 0 && !fd_closed) {
      if (item.held && held < kMaxHeld) {
        queued += item.size();
        if (!full && queued > marks.high) full = true;
        pending.push_back(std::move(item));
        ++held;
        const bool set_timer = !std::exchange(hold_timer_set, true);
        lock.unlock();
        if (set_timer) start_hold_timer();
        return true;
      }
      write_through(item);
      if (item.size() == 0 && pending.empty()) return true;
    }
    queued += item.size();
    if (!full && queued > marks.high) full = true;
    pending.push_back(std::move(item));
    if (writing) return true;
    writing = true;
    held = 0;  // the writer takes them with the rest
    lock.unlock();
    asio::post(executor, [self = shared_from_this()] { self->write_next(); });
    return true;
  }

  // Under `mu`, with no write under way and nothing but held messages queued: those and the
  // item, as much as the socket takes now, with one non-blocking send. What went whole
  // leaves the queue. A failure is left to the strand's writer, which meets it again and
  // ends the output the one way it always does.
  void write_through(Item& item) {
    std::array<iovec, 4 * (kMaxHeld + 1)> iov{};
    std::size_t n = 0;
    auto add = [&](Item& it) {
      it.left([&](const char* data, std::size_t len) { iov[n++] = {const_cast<char*>(data), len}; });
    };
    for (auto& it : pending) add(it);  // held ones
    add(item);
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = n;
    ssize_t done;
    do {
      done = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (done < 0 && errno == EINTR);
    if (done <= 0) return;
    auto left = static_cast<std::size_t>(done);
    while (!pending.empty() && left > 0) {
      auto& front = pending.front();
      const std::size_t take = std::min(left, front.size());
      front.sent += take;
      queued -= take;
      left -= take;
      if (front.size() != 0) break;
      pending.pop_front();
      --held;
    }
    item.sent += left;
  }

  // The strand: held messages wait no longer than kHoldFor.
  void start_hold_timer() {
    asio::dispatch(executor, [self = shared_from_this()] {
      self->hold_timer->expires_after(kHoldFor);
      self->hold_timer->async_wait([weak = self->weak_from_this()](beast::error_code) {
        if (auto me = weak.lock()) me->write_held();
      });
    });
  }

  void write_held() {
    {
      std::lock_guard lock(mu);
      hold_timer_set = false;
      if (writing || held == 0 || ended) return;
      writing = true;
      held = 0;
    }
    write_next();
  }

  // Closes the socket; the one way it is closed while the output may still write through.
  void close_fd() {
    std::lock_guard lock(mu);
    fd_closed = true;
    beast::error_code ignored;
    ws.next_layer().socket.close(ignored);
  }

  // The strand: takes everything queued up to the next teardown and writes it at once.
  void write_next() {
    std::vector<std::move_only_function<void()>> actions;
    {
      std::lock_guard lock(mu);
      while (!pending.empty() && pending.front().action) {
        queued -= pending.front().size();
        actions.push_back(std::move(pending.front().action));
        pending.pop_front();
      }
      if (actions.empty()) {
        while (!pending.empty() && !pending.front().action) {
          batch.push_back(std::move(pending.front()));
          pending.pop_front();
        }
        if (batch.empty()) {
          writing = false;
          return;
        }
      }
    }
    if (!actions.empty()) {
      for (auto& a : actions) a();
      write_next();
      return;
    }
    buffers.clear();
    for (const auto& item : batch) {
      // A message partly written through goes on where the socket left it.
      item.left([&](const char* data, std::size_t len) { buffers.emplace_back(data, len); });
    }
    asio::async_write(ws.next_layer().socket, buffers,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
  }

  void on_written(beast::error_code ec) {
    std::size_t done = 0;
    for (const auto& item : batch) done += item.size();
    batch.clear();
    std::vector<std::move_only_function<void()>> actions;
    {
      std::lock_guard lock(mu);
      queued -= done;
      if (ec) end_locked(actions);
      if (full && queued < marks.low) full = false;
    }
    if (ec) close_fd();  // the read under way ends with it
    for (auto& a : actions) a();
    if (written) written();
    if (!ec) write_next();
  }

  // Under `mu`: nothing more goes out. A teardown still queued runs all the same (on the
  // closed socket it fails at once), so the WebSocket layer never waits for it in vain.
  void end_locked(std::vector<std::move_only_function<void()>>& actions) {
    ended = data_ended = true;
    for (auto& item : pending)
      if (item.action) actions.push_back(std::move(item.action));
    pending.clear();
    held = 0;
    queued = 0;
    for (const auto& item : batch) queued += item.size();  // still owned by the write under way
    full = false;
    // The writer stays "busy" while a write is under way; it finds the queue empty next.
  }
};

template <class ConstBuffers, class Token>
auto Wire::async_write_some(const ConstBuffers& buffers, Token&& token) {
  return asio::async_initiate<Token, void(beast::error_code, std::size_t)>(
      [this](auto handler, const ConstBuffers& buffers) {
        WsConn::Impl::Item item;
        item.body.resize(asio::buffer_size(buffers));
        asio::buffer_copy(asio::buffer(item.body), buffers);
        const std::size_t n = item.body.size();
        beast::error_code ec;
        if (!owner_->put(std::move(item), false)) ec = asio::error::broken_pipe;
        auto ex = asio::get_associated_executor(handler, socket.get_executor());
        asio::post(ex, [handler = std::move(handler), ec, n]() mutable { std::move(handler)(ec, ec ? 0 : n); });
      },
      token, buffers);
}

void WsConn::Impl::watch_liveness() {
  {
    std::lock_guard lock(mu);
    if (ended || fd_closed) return;
  }
  const auto silent = std::chrono::steady_clock::now() - last_heard;
  if (silent >= idle) {
    close_fd();  // the read under way ends with it
    return;
  }
  if (silent >= idle / 2 && !pinged) {
    pinged = true;
    ws.async_ping({}, [self = shared_from_this()](beast::error_code) {});
  }
  watch->expires_at(last_heard + (silent < idle / 2 ? idle / 2 : idle));
  watch->async_wait([weak = weak_from_this()](beast::error_code ec) {
    auto self = weak.lock();
    if (!ec && self) self->watch_liveness();
  });
}

void Wire::close() { owner_->close_fd(); }

void Wire::heard() { owner_->heard(); }

void Wire::stop_writing_through() {
  std::lock_guard lock(owner_->mu);
  owner_->fd_closed = true;
}

bool Wire::after_queued(std::move_only_function<void()> teardown) {
  WsConn::Impl::Item item;
  item.action = std::move(teardown);
  return owner_->put(std::move(item), false);
}

// The WebSocket layer's customisation points for its next layer, found by argument lookup.
// The teardown closes the socket when it ends, outside the queue's lock: nothing is
// written through from its start on.
void teardown(beast::role_type role, Wire& wire, beast::error_code& ec) {
  wire.stop_writing_through();
  websocket::teardown(role, wire.socket, ec);
}

template <class Handler>
void async_teardown(beast::role_type role, Wire& wire, Handler&& handler) {
  auto run = [role, &wire, handler = std::forward<Handler>(handler)]() mutable {
    wire.stop_writing_through();
    websocket::async_teardown(role, wire.socket, std::move(handler));
  };
  if (wire.after_queued(std::move(run))) return;
  // The output has already ended: tear down now.
  wire.stop_writing_through();
  websocket::async_teardown(role, wire.socket, std::forward<Handler>(handler));
}

void beast_close_socket(Wire& wire) { wire.close(); }

WsConn::WsConn(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConn::~WsConn() = default;

asio::any_io_executor WsConn::executor() const { return impl_->executor; }

asio::awaitable<std::optional<WsConn::Message>> WsConn::read() {
  auto& s = *impl_;
  s.buffer.clear();
  if (s.buffer.capacity() > kKeepReadBuffer) s.buffer.shrink_to_fit();
  beast::error_code ec;
  co_await s.ws.async_read(s.buffer, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  s.heard();
  const auto data = s.buffer.cdata();
  co_return Message{std::string_view(static_cast<const char*>(data.data()), data.size()), s.ws.got_text()};
}

void WsConn::pace(Marks marks, std::function<void()> written) {
  std::lock_guard lock(impl_->mu);
  impl_->marks = marks;
  impl_->written = std::move(written);
}

bool WsConn::send(std::string text) { return send(std::move(text), false); }

bool WsConn::send_held(std::string text) { return send(std::move(text), true); }

namespace {

// The header of one unmasked text frame carrying `n` bytes; its length.
std::uint8_t text_frame_head(std::array<char, 10>& h, std::uint64_t n) {
  h[0] = static_cast<char>(0x81);  // the whole message in one text frame
  if (n < 126) {
    h[1] = static_cast<char>(n);
    return 2;
  }
  if (n <= 0xFFFF) {
    h[1] = 126;
    h[2] = static_cast<char>(n >> 8);
    h[3] = static_cast<char>(n);
    return 4;
  }
  h[1] = 127;
  for (int i = 0; i < 8; ++i) h[2 + i] = static_cast<char>(n >> (56 - 8 * i));
  return 10;
}

}  // namespace

bool WsConn::send_around(std::string before, std::unique_ptr<const Kept> middle, std::string after) {
  Impl::Item item;
  const std::uint64_t n = before.size() + (middle ? middle->text().size() : 0) + after.size();
  item.head_len = text_frame_head(item.head, n);
  item.body = std::move(before);
  item.middle = std::move(middle);
  item.tail = std::move(after);
  return impl_->put(std::move(item), true);
}

bool WsConn::send(std::string text, bool held) {
  Impl::Item item;
  item.held = held;
  item.head_len = text_frame_head(item.head, text.size());
  item.body = std::move(text);
  return impl_->put(std::move(item), true);
}

std::size_t WsConn::queued() const {
  std::lock_guard lock(impl_->mu);
  return impl_->queued;
}

bool WsConn::full() const {
  std::lock_guard lock(impl_->mu);
  return impl_->full;
}

void WsConn::close_output() {
  std::vector<std::move_only_function<void()>> actions;
  {
    std::lock_guard lock(impl_->mu);
    impl_->end_locked(actions);
  }
  for (auto& a : actions) a();
  if (impl_->written) impl_->written();
}

namespace {

// Liveness, kept apart from the reads and writes: the handshakes (the opening and the
// closing one) have their time limit here, the idle time is watched by the connection
// (watch_liveness). The upgrade's answer names no library (the WebSocket layer would name
// itself unless a name is given).
void set_liveness(websocket::stream<Wire>& ws, const Liveness& liveness) {
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = liveness.handshake;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "quorl"); }));
}

}  // namespace

asio::awaitable<std::shared_ptr<WsConn>> accept_websocket(Exchange& ex, tcp::socket socket, std::size_t max_message,
                                                          Liveness liveness) {
  auto impl = std::make_shared<WsConn::Impl>(std::move(socket));
  beast::error_code ignored;
  impl->ws.next_layer().socket.set_option(asio::socket_base::send_buffer_size(kSendBuffer), ignored);
  impl->ws.read_message_max(max_message);
  impl->ws.auto_fragment(false);
  set_liveness(impl->ws, liveness);
  beast::error_code ec;
  co_await impl->ws.async_accept(ex.request(), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return nullptr;
  {
    std::lock_guard lock(impl->mu);
    impl->upgraded = true;
    impl->fd = impl->ws.next_layer().socket.native_handle();
  }
  impl->idle = liveness.idle;
  impl->watch.emplace(impl->executor);
  impl->hold_timer.emplace(impl->executor);
  asio::dispatch(impl->executor, [impl] {
    impl->heard();
    impl->watch_liveness();
  });
  co_return std::make_shared<WsConn>(std::move(impl));
}

}  // namespace quorl::server
