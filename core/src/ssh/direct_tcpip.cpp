#include "ssh/direct_tcpip.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ssh/session_actor.hpp"
#include "util/log.hpp"

namespace quorl::ssh {

namespace asio = boost::asio;
using detail::Actor;
using detail::Clock;
using detail::Deliver;

namespace {

constexpr const char* kLog = "quorl_core::ssh";

// Bytes queued in one direction before its producer is held back, and the level at which
// it goes on. The pump's chunks are 32 KiB, so several are in flight on each side.
constexpr std::size_t kQueueHigh = 256 * 1024;
constexpr std::size_t kQueueLow = 128 * 1024;
// At most this much per channel write; libssh cuts it into packets of the server's size.
// Written from one contiguous buffer, so the pump's chunks do not each end in a short packet.
constexpr std::size_t kWritePiece = 1024 * 1024;
// A drained outgoing buffer keeps at most this much room.
constexpr std::size_t kKeptBuffer = 64 * 1024;
constexpr const char* kClosed = "канал закрыт";
constexpr const char* kClosedByServer = "канал закрыт сервером";

constexpr const char* kCancelled = "операция отменена";

// A spliced socket: bytes read from it at once, and at most this much per round of the
// loop each way, so one busy connection does not starve the others.
constexpr std::size_t kSpliceRead = 256 * 1024;
constexpr std::size_t kSpliceRound = 512 * 1024;
// The server's bytes for a spliced socket go on in few large writes: a write per packet
// cost a system call and a wake-up of the reader each, which with many connections was
// most of the forward's work and as much again in the readers. A packet of the largest
// size this side allows says the server had more at hand (a stream in full flow): it waits
// in the channel for the next ones, until kSpliceBatch have gathered or a packet comes
// kSpliceHold after the first one; should none come, the step sends what waits once
// kSpliceHoldMax have passed. A shorter packet (the end of a reply, an echo) goes on at
// once with whatever waits before it, so only the middle of a stream ever waits. The hold
// is kept short because a reply that happens to end on a full packet waits out all of it;
// with fifty streams in full flow a packet per stream comes every few milliseconds, and
// longer holds measured no better (the whole forward's processor time within noise).
constexpr std::size_t kFullPacket = 32 * 1024;
constexpr std::size_t kSpliceBatch = 128 * 1024;
constexpr std::chrono::milliseconds kSpliceHold{5};
constexpr std::chrono::milliseconds kSpliceHoldMax{8};

// The connection thread's buffer for a spliced socket's bytes on their way: a read lands
// here and goes straight into the channel; only what the channel refuses is kept.
std::span<char> scratch() {
  thread_local std::unique_ptr<char[]> buffer(new char[kSpliceRead]);
  return {buffer.get(), kSpliceRead};
}

// An operation waiting in the pipe: its completion, and the ticket its cancellation names.
template <class R>
struct Waiter {
  Deliver<R> done;
  std::uint64_t ticket = 0;
  explicit operator bool() const { return static_cast<bool>(done); }
  Deliver<R> take() {
    Deliver<R> d = std::move(done);
    done = nullptr;
    return d;
  }
};

template <class R>
using Start = std::move_only_function<void(Deliver<R>, std::uint64_t ticket)>;
using Cancel = std::function<void(std::uint64_t ticket)>;

// Suspends the awaiting coroutine and hands its completion to `start`, which completes it
// or leaves it waiting under `ticket`. The completion may be called from any thread, exactly
// once; the coroutine resumes on its own executor. When the coroutine is cancelled (its
// cancellation slot fires), `cancel` gets the ticket; it must do nothing when that wait is
// over. The slot is set before the wait can end, so it is never touched from two threads.
template <class R>
asio::awaitable<R> suspend(Start<R> start, Cancel cancel, std::uint64_t ticket) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      [](auto handler, Start<R> start, Cancel cancel, std::uint64_t ticket) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected())
          slot.assign([cancel = std::move(cancel), ticket](asio::cancellation_type) { cancel(ticket); });
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        start(Deliver<R>([handler = std::move(handler), work = std::move(work)](R r) mutable {
                auto ex = work.get_executor();
                asio::post(ex, [handler = std::move(handler), r = std::move(r)]() mutable {
                  std::move(handler)(std::move(r));
                });
                work.reset();
              }),
              ticket);
      },
      asio::use_awaitable, std::move(start), std::move(cancel), ticket);
}

}  // namespace

struct DirectTcpip::Pipe {
  std::mutex mu;
  bool started = false;  // open() was called
  bool closed = false;   // close() was called
  std::atomic<bool> closing{false};  // the same, for a look without the lock
  // Set once the channel is gone (refused, closed by the server, connection lost): why.
  // Writes fail with it; reads fail with it once `in` is empty, unless `in_eof` is set.
  std::optional<std::string> broken;
  Waiter<Status> opener;
  std::uint64_t tickets = 0;
  // A wake-up of the connection's thread is on its way; no need for another.
  bool wake_pending = false;

  // Towards the server.
  std::optional<std::string> write_broken;  // the server closed the channel: writes fail with it
  std::string out;  // in the order written, not yet taken by the connection's thread
  std::size_t out_bytes = 0;  // queued here and not yet taken by the channel
  bool eof_asked = false;
  Waiter<Status> writer;  // a write waiting for the queue to go down

  // From the server.
  std::deque<std::string> in;
  std::size_t in_off = 0;  // read from in.front() already
  std::size_t in_bytes = 0;
  bool in_eof = false;
  bool stalled = false;  // the channel holds data that did not fit into `in`
  Waiter<Result<std::size_t>> reader;
  std::span<char> reader_buf;

  // A local socket handed over for splicing, until the connection's thread takes it.
  int splice_fd = -1;
  std::shared_ptr<std::atomic<std::uint64_t>> splice_bytes;
  Waiter<Status> splicer;

  ~Pipe() {
    if (splice_fd >= 0) ::close(splice_fd);
  }

  // Copies queued input into `dest`. Under the lock.
  std::size_t take(std::span<char> dest) {
    std::size_t n = 0;
    while (n < dest.size() && !in.empty()) {
      auto& front = in.front();
      std::size_t k = std::min(dest.size() - n, front.size() - in_off);
      std::memcpy(dest.data() + n, front.data() + in_off, k);
      n += k;
      in_off += k;
      if (in_off == front.size()) {
        in.pop_front();
        in_off = 0;
      }
    }
    in_bytes -= n;
    return n;
  }

  // Hands bytes from the server on: straight into a waiting read, the rest into `in` as far
  // as it has room (or all of it, with `all`: bytes already taken out of the channel).
  // Returns how many were taken and, when a read was served, its completion, to be called
  // after the lock is let go. Under the lock.
  std::size_t give(const char* data, std::size_t len, Deliver<Result<std::size_t>>& served, std::size_t& served_n,
                   bool all = false) {
    std::size_t used = 0;
    if (reader && in_bytes == 0) {
      served_n = std::min(len, reader_buf.size());
      std::memcpy(reader_buf.data(), data, served_n);
      served = reader.take();
      used = served_n;
    }
    std::size_t room = in_bytes < kQueueHigh ? kQueueHigh - in_bytes : 0;
    std::size_t k = all ? len - used : std::min(len - used, room);
    if (k > 0) {
      in.emplace_back(data + used, k);
      in_bytes += k;
      used += k;
    }
    return used;
  }
};

namespace {

using Pipe = DirectTcpip::Pipe;

// One channel on the connection's thread.
struct Run {
  std::shared_ptr<Pipe> pipe;
  TcpTarget target;
  ssh_channel ch = nullptr;
  ssh_channel_callbacks_struct cb{};
  bool open = false;
  bool remote_eof = false;
  bool remote_closed = false;
  bool eof_sent = false;
  std::string sending;  // taken from the pipe, not yet accepted by the channel from sending_off on
  std::size_t sending_off = 0;

  // Splicing: the thread copies between the channel and a local socket itself.
  Actor* actor = nullptr;  // where the socket is watched, once spliced
  Actor::Watch watch;      // the socket, once spliced
  std::shared_ptr<std::atomic<std::uint64_t>> bytes;
  std::string up;  // read from the socket, refused by the channel for now, from up_off on
  std::size_t up_off = 0;
  std::string down;  // taken from the channel, not yet taken by the socket, from down_off on
  std::size_t down_off = 0;
  // What the channel holds for the socket, as its latest data callback said less what has
  // been read since: reads ask for no more, since reading an empty channel looks at the
  // session's socket.
  std::size_t held = 0;
  bool flush_now = false;  // what is held goes on at the next chance (see kFullPacket)
  Clock::time_point hold_since{};  // when the first of the packets held back came
  bool blocked = false;  // the socket refused bytes; wait until it is writable again
  bool local_eof = false;   // the socket's peer has ended its sending
  bool local_shut = false;  // the server's end-of-file has been passed to the socket
  bool write_closed = false;  // the server closed the channel: nothing more goes to it
  std::optional<std::string> local_error;
  // Whether the latest step left nothing to do that the socket's readiness, a callback of
  // the channel or close() would not announce; `poked` is such an announcement.
  bool quiet = false;
  bool poked = false;

  ~Run() { release(); }

  bool spliced() const { return watch.fd >= 0; }

  void release() {
    if (watch.fd >= 0) {
      actor->unwatch(&watch);
      ::close(watch.fd);
      watch.fd = -1;
    }
    if (ch == nullptr) return;
    ssh_remove_channel_callbacks(ch, &cb);
    // Frees at once a channel the server never opened; closes an open one first.
    ssh_channel_free(ch);
    ch = nullptr;
  }

  void count(std::size_t n) {
    if (bytes && n > 0) bytes->fetch_add(n, std::memory_order_relaxed);
  }

  // Ends the channel: the caller's side sees `why` (or end-of-file, when the server sent
  // one) once it has read what is queued. Returns true (the step is over).
  bool finish(std::string why) {
    release();
    Deliver<Status> opener, writer, splicer;
    Deliver<Result<std::size_t>> reader;
    bool eof;
    {
      std::lock_guard lock(pipe->mu);
      if (!pipe->broken) pipe->broken = std::move(why);
      if (remote_eof && !pipe->stalled) pipe->in_eof = true;
      pipe->stalled = false;
      eof = pipe->in_eof;
      opener = pipe->opener.take();
      writer = pipe->writer.take();
      splicer = pipe->splicer.take();
      reader = pipe->reader.take();  // waits only while `in` is empty
      why = *pipe->broken;
    }
    if (opener) opener(fail(why));
    if (writer) writer(fail(why));
    if (splicer) splicer(fail(why));
    if (reader) {
      if (eof)
        reader(std::size_t{0});
      else
        reader(fail(why));
    }
    return true;
  }

  // A spliced copying that is over: `result` goes to the waiting splice.
  bool end_splice(Status result) {
    release();
    Deliver<Status> splicer;
    {
      std::lock_guard lock(pipe->mu);
      if (!pipe->broken) pipe->broken = result ? std::string(kClosed) : result.error().text();
      splicer = pipe->splicer.take();
    }
    if (splicer) splicer(std::move(result));
    return true;
  }

  // Whether what the channel holds for the socket should go on now.
  bool due() const {
    return flush_now || held >= kSpliceBatch || remote_eof || down_off < down.size() ||
           Clock::now() >= hold_since + kSpliceHoldMax;
  }

  bool step(Actor& a, bool dead);
  void send(Actor& a, bool& failed);
  void resume_input();
  void start_splice(Actor& a, int fd);
  bool splice_step(Actor& a);
  void to_socket();
  void to_channel(Actor& a, bool readable);
  int on_spliced_data(const char* data, std::size_t len);
};

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
  auto* r = static_cast<Run*>(user);
  if (is_stderr) return static_cast<int>(len);  // a TCP channel has none; drop it
  if (r->spliced()) return r->on_spliced_data(static_cast<const char*>(data), len);
  auto& p = *r->pipe;
  Deliver<Result<std::size_t>> served;
  std::size_t served_n = 0;
  std::size_t used;
  {
    std::lock_guard lock(p.mu);
    if (p.closed) return static_cast<int>(len);  // nobody will read it
    used = p.give(static_cast<const char*>(data), len, served, served_n);
    // What is left stays in the channel: the server's window does not grow until it is
    // taken, which holds the server back while the reader is slow.
    if (used < len) p.stalled = true;
  }
  if (served) served(served_n);
  return static_cast<int>(used);
}

void on_eof(ssh_session, ssh_channel, void* user) {
  auto* r = static_cast<Run*>(user);
  r->remote_eof = true;
  r->poked = true;
}
void on_close(ssh_session, ssh_channel, void* user) {
  auto* r = static_cast<Run*>(user);
  r->remote_closed = true;
  r->remote_eof = true;  // nothing more will come, polite or not
  r->poked = true;
}

void Run::send(Actor&, bool& failed) {
  bool eof;
  {
    std::lock_guard lock(pipe->mu);
    pipe->wake_pending = false;
    if (sending_off == sending.size()) {
      // The two buffers change places, so neither is allocated again.
      sending.clear();
      sending_off = 0;
      sending.swap(pipe->out);
    } else {
      sending.append(pipe->out);
      pipe->out.clear();
    }
    eof = pipe->eof_asked;
  }
  std::size_t written = 0;
  while (sending_off < sending.size()) {
    std::size_t piece = std::min(kWritePiece, sending.size() - sending_off);
    int w = ssh_channel_write(ch, sending.data() + sending_off, static_cast<uint32_t>(piece));
    if (w < 0 && remote_closed) {
      // Nothing more can go out, but what the server sent before its close is still to
      // be read: the channel stays until it has been.
      sending.clear();
      sending_off = 0;
      Deliver<Status> writer;
      {
        std::lock_guard lock(pipe->mu);
        pipe->write_broken = kClosedByServer;
        pipe->out_bytes = 0;
        writer = pipe->writer.take();
      }
      if (writer) writer(fail(kClosedByServer));
      return;
    }
    if (w < 0) {
      failed = true;
      break;
    }
    sending_off += static_cast<std::size_t>(w);
    written += static_cast<std::size_t>(w);
    if (static_cast<std::size_t>(w) < piece) break;  // the server's window is full for now
  }
  if (sending_off == sending.size() && sending.capacity() > kKeptBuffer) {
    // Many quiet connections must not each keep the room of their busiest moment.
    std::string().swap(sending);
    sending_off = 0;
  }
  Deliver<Status> writer;
  if (written > 0) {
    std::lock_guard lock(pipe->mu);
    pipe->out_bytes -= written;
    if (pipe->writer && pipe->out_bytes <= kQueueLow) writer = pipe->writer.take();
  }
  if (writer) writer(Status{});
  if (!failed && eof && sending_off == sending.size() && !eof_sent) {
    eof_sent = true;
    // A failure shows up as the channel's end.
    (void)ssh_channel_send_eof(ch);
  }
}

void Run::resume_input() {
  std::size_t room;
  {
    std::lock_guard lock(pipe->mu);
    if (!pipe->stalled || pipe->in_bytes > kQueueLow) return;
    pipe->stalled = false;
    room = kQueueHigh - pipe->in_bytes;
  }
  // Reading may take in new packets, whose data reaches on_data first and may use up the
  // room; both append in the channel's order, and what was read is kept whole.
  char buf[32 * 1024];
  while (room > 0) {
    int n = ssh_channel_read_nonblocking(ch, buf, static_cast<uint32_t>(std::min(room, sizeof buf)), 0);
    if (n <= 0) return;  // nothing more held (or end-of-file, or an error the loop will see)
    Deliver<Result<std::size_t>> served;
    std::size_t served_n = 0;
    {
      std::lock_guard lock(pipe->mu);
      pipe->give(buf, static_cast<std::size_t>(n), served, served_n, true);
      room = pipe->in_bytes < kQueueHigh ? kQueueHigh - pipe->in_bytes : 0;
      if (room == 0) pipe->stalled = true;  // maybe more is held; look again after the next read
    }
    if (served) served(served_n);
  }
}

bool Run::step(Actor& a, bool dead) {
  if (dead) return finish(a.last_error());
  // Of many connections most wait at any moment; each round passes them by.
  if (quiet && !poked && watch.revents == 0 && !pipe->closing.load(std::memory_order_relaxed)) return false;
  if (!open) {
    int rc = ssh_channel_open_forward(ch, target.host.c_str(), target.port, target.origin_host.c_str(),
                                      target.origin_port);
    // A stream closed meanwhile still waits for the answer, so an opened channel can be
    // closed on the server too.
    if (rc == SSH_AGAIN) return false;
    if (rc != SSH_OK) {
      // The person reads the refusal in Russian; the server's own words are kept here.
      const char* raw = ssh_get_error(a.session());
      QLOG_INFO(kLog, "канал до {}:{} не открыт: {}", target.host, target.port, raw != nullptr ? raw : "");
      return finish(a.last_error());
    }
    open = true;
    Deliver<Status> opener;
    {
      std::lock_guard lock(pipe->mu);
      opener = pipe->opener.take();
    }
    if (opener) opener(Status{});
  }
  bool closed;
  bool stalled = false;
  int handed = -1;
  {
    std::lock_guard lock(pipe->mu);
    closed = pipe->closed;
    if (!closed && !spliced() && pipe->splice_fd >= 0) {
      handed = std::exchange(pipe->splice_fd, -1);
      bytes = std::move(pipe->splice_bytes);
      // What came before the socket was handed over goes to it first.
      for (auto& piece : pipe->in) down.append(piece, 0, std::string::npos);
      if (!pipe->in.empty()) down.erase(0, pipe->in_off);
      pipe->in.clear();
      pipe->in_off = pipe->in_bytes = 0;
      stalled = pipe->stalled;
      pipe->stalled = false;
    }
  }
  if (closed) {
    // Never under the lock: libssh may take in packets here, and on_data locks.
    release();
    return true;
  }
  if (handed >= 0) {
    start_splice(a, handed);
    // What the channel kept back from the stream waits there; its amount is asked once.
    if (stalled && ch != nullptr) {
      const int n = ssh_channel_poll(ch, 0);
      if (n > 0) held = static_cast<std::size_t>(n);
    }
  }
  if (spliced()) return splice_step(a);
  bool failed = false;
  send(a, failed);
  if (failed) return finish(a.last_error());
  resume_input();
  Deliver<Result<std::size_t>> reader;
  bool done = false;
  {
    std::lock_guard lock(pipe->mu);
    if (remote_eof && !pipe->stalled && !pipe->in_eof) {
      pipe->in_eof = true;
      if (pipe->reader && pipe->in_bytes == 0) reader = pipe->reader.take();
    }
    // Once the server closed the channel and everything it sent has been taken, the
    // channel is of no more use.
    done = remote_closed && !pipe->stalled;
  }
  if (reader) reader(std::size_t{0});
  if (done || ssh_channel_is_closed(ch)) return finish(kClosedByServer);
  return false;
}

void Run::start_splice(Actor& a, int fd) {
  actor = &a;
  watch.fd = fd;
  a.watch(&watch);
  // Whatever the socket and the channel are ready for is found out by trying.
  watch.revents = POLLIN | POLLOUT;
}

// The server's bytes as libssh takes them in. libssh offers the channel's whole buffer
// each time, so what is left there comes first again: a stream in full flow waits there
// (see kFullPacket); otherwise all of it goes into the socket in one write, straight from
// libssh's buffer. What the socket does not take stays in the channel, whose window then
// stays shut until it is taken.
int Run::on_spliced_data(const char* data, std::size_t len) {
  poked = true;
  if (local_error || local_shut) {  // nobody will read it
    held = 0;
    return static_cast<int>(len);
  }
  const std::size_t fresh = len > held ? len - held : 0;  // the packet just taken in
  Clock::time_point now{};
  if (fresh < kFullPacket) {
    flush_now = true;
  } else {
    now = Clock::now();
    if (held == 0) hold_since = now;
  }
  held = len;
  if (blocked || down_off < down.size()) return 0;  // the socket's readiness is awaited
  if (!flush_now && len < kSpliceBatch && now < hold_since + kSpliceHold) {
    // Whether this came in during the loop's look at the session or later (in another
    // step or a job), the loop does not sleep past the latest moment.
    actor->wake_by(hold_since + kSpliceHoldMax);
    return 0;
  }
  ssize_t n = ::send(watch.fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      local_error = std::strerror(errno);
      held = 0;
      return static_cast<int>(len);
    }
    n = 0;
  }
  count(static_cast<std::size_t>(n));
  held = len - static_cast<std::size_t>(n);
  if (held > 0) {
    blocked = true;
    watch.events |= POLLOUT;
  } else {
    flush_now = false;
  }
  return static_cast<int>(n);
}

// Towards the socket: first what a short write left, then what the channel holds, while
// the socket takes it.
void Run::to_socket() {
  blocked = false;
  auto put = [&](const char* data, std::size_t len) -> std::size_t {
    std::size_t done = 0;
    while (done < len) {
      ssize_t n = ::send(watch.fd, data + done, len - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          blocked = true;
        else
          local_error = std::strerror(errno);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    count(done);
    return done;
  };
  if (down_off < down.size()) {
    down_off += put(down.data() + down_off, down.size() - down_off);
    if (down_off < down.size()) return;
  }
  down.clear();
  down_off = 0;
  if (down.capacity() > kKeptBuffer) std::string().swap(down);
  auto buf = scratch();
  std::size_t moved = 0;
  while (held > 0 && !blocked && !local_error && ch != nullptr && moved < kSpliceRound) {
    int n = ssh_channel_read_nonblocking(ch, buf.data(), static_cast<uint32_t>(std::min(held, buf.size())), 0);
    if (n <= 0) {  // not what the callback said; nothing more is asked for
      held = 0;
      break;
    }
    auto k = static_cast<std::size_t>(n);
    held -= std::min(held, k);
    auto done = put(buf.data(), k);
    moved += k;
    if (done < k) down.assign(buf.data() + done, k - done);
  }
  if (held == 0) flush_now = false;
}

// Towards the server: first what the channel refused, then what the socket has, while the
// channel's window and the session's socket take it.
void Run::to_channel(Actor& a, bool readable) {
  auto give = [&](const char* data, std::size_t len) -> std::size_t {
    int w = ssh_channel_write(ch, data, static_cast<uint32_t>(len));
    if (w < 0) {
      // Nothing more can go out; what the server sent before its close is still read.
      write_closed = true;
      if (!remote_closed) local_error = a.last_error();
      return len;
    }
    count(static_cast<std::size_t>(w));
    return static_cast<std::size_t>(w);
  };
  if (up_off < up.size()) {
    // A shut window is not tried: libssh would look for its growth on the socket each time.
    if (ssh_channel_window_size(ch) == 0) return;
    up_off += give(up.data() + up_off, up.size() - up_off);
    if (up_off < up.size()) return;
    up.clear();
    up_off = 0;
    if (up.capacity() > kKeptBuffer) std::string().swap(up);
  }
  if (!readable || local_eof || write_closed) return;
  auto buf = scratch();
  std::size_t moved = 0;
  while (moved < kSpliceRound && !write_closed && !a.output_backlogged()) {
    ssize_t n = ::recv(watch.fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) local_error = std::strerror(errno);
      return;
    }
    if (n == 0) {
      local_eof = true;
      return;
    }
    auto k = static_cast<std::size_t>(n);
    moved += k;
    auto w = give(buf.data(), k);
    if (w < k) {
      if (!write_closed) up.assign(buf.data() + w, k - w);
      return;
    }
  }
}

bool Run::splice_step(Actor& a) {
  const short rev = std::exchange(watch.revents, 0);
  // A hang-up or an error shows itself to the read or the write that tries.
  const bool readable = (rev & (POLLIN | POLLHUP | POLLERR)) != 0;
  if ((rev & (POLLOUT | POLLHUP | POLLERR)) != 0 || (!blocked && (down_off < down.size() || (held > 0 && due()))))
    to_socket();
  if (!local_error) to_channel(a, readable);
  if (local_error) return end_splice(fail(*local_error));
  if (local_eof && up_off == up.size() && !eof_sent && !write_closed) {
    eof_sent = true;
    // A failure shows up as the channel's end.
    (void)ssh_channel_send_eof(ch);
  }
  const bool drained = held == 0 && down_off == down.size();
  if (remote_eof && drained && !local_shut) {
    local_shut = true;
    ::shutdown(watch.fd, SHUT_WR);
  }
  // Both sides have ended their sending, or the server has closed the channel and
  // everything it sent has been handed on.
  if (local_shut && (eof_sent || write_closed)) return end_splice(Status{});
  if ((remote_closed || ssh_channel_is_closed(ch)) && drained) return end_splice(Status{});
  short events = 0;
  const bool pending = held > 0 || down_off < down.size();
  // A full socket is waited for; so is the next chance to go on with what is due (the
  // round's share was used up), which the socket gives at once. A stream in full flow
  // waits for its moment.
  if (pending && (blocked || due()))
    events |= POLLOUT;
  else if (pending)
    a.wake_by(hold_since + kSpliceHoldMax);
  // Bytes for the server, and reading more, wait for its window or the session's socket:
  // neither is announced, so such a wait looks again every round.
  bool for_session = up_off < up.size() && !write_closed;
  if (!local_eof && !write_closed && up_off == up.size()) {
    if (!a.output_backlogged() && ssh_channel_window_size(ch) > 0)
      events |= POLLIN;
    else
      for_session = true;
  }
  watch.events = events;
  poked = false;
  quiet = !for_session && !(pending && !blocked);
  return false;
}

void fail_open(const std::shared_ptr<Pipe>& pipe, std::string why) {
  Deliver<Status> opener;
  {
    std::lock_guard lock(pipe->mu);
    if (!pipe->broken) pipe->broken = why;
    opener = pipe->opener.take();
  }
  if (opener) opener(fail(std::move(why)));
}

// On the connection's thread: makes the channel and keeps it running as a step of the loop.
void start_channel(Actor& a, std::shared_ptr<Pipe> pipe, TcpTarget target) {
  auto run = std::make_unique<Run>();
  run->pipe = pipe;
  run->target = std::move(target);
  run->ch = ssh_channel_new(a.session());
  if (run->ch == nullptr) return fail_open(pipe, a.last_error());
  run->cb.userdata = run.get();
  run->cb.channel_data_function = on_data;
  run->cb.channel_eof_function = on_eof;
  run->cb.channel_close_function = on_close;
  ssh_callbacks_init(&run->cb);
  ssh_set_channel_callbacks(run->ch, &run->cb);
  // When the loop is not running the step runs once as dead: the channel is freed and the
  // opening fails with the connection's end.
  a.add_step([run = std::move(run)](Actor& actor, bool dead) { return run->step(actor, dead); });
}

std::uint64_t next_ticket(Pipe& pipe) {
  std::lock_guard lock(pipe.mu);
  return ++pipe.tickets;
}

// Ends the wait of `ticket` in `slot` with kCancelled, if it is still on.
template <class R>
void cancel_wait(Pipe& pipe, Waiter<R> Pipe::*slot, std::uint64_t ticket) {
  Deliver<R> done;
  {
    std::lock_guard lock(pipe.mu);
    auto& waiter = pipe.*slot;
    if (waiter && waiter.ticket == ticket) done = waiter.take();
  }
  if (done) done(fail(kCancelled));
}

void wake(const ClientHandle& client) {
  client->actor()->post([](Actor*) {});
}

}  // namespace

DirectTcpip::DirectTcpip(ClientHandle client) : client_(std::move(client)), pipe_(std::make_shared<Pipe>()) {}

DirectTcpip::~DirectTcpip() { DirectTcpip::close(); }

asio::awaitable<Status> DirectTcpip::open(TcpTarget target) {
  Start<Status> start = [pipe = pipe_, actor = client_->actor(), target = std::move(target)](
                            Deliver<Status> done, std::uint64_t ticket) mutable {
    {
      std::lock_guard lock(pipe->mu);
      if (pipe->closed || pipe->started) {
        done(fail(kClosed));
        return;
      }
      pipe->started = true;
      pipe->opener = {std::move(done), ticket};
    }
    actor->post([pipe, target = std::move(target)](Actor* a) mutable {
      if (a == nullptr) return fail_open(pipe, "соединение закрыто");
      start_channel(*a, std::move(pipe), std::move(target));
    });
  };
  // A cancelled opening goes on in the background; the stream's close ends the channel.
  Cancel cancel = [pipe = pipe_](std::uint64_t ticket) { cancel_wait(*pipe, &Pipe::opener, ticket); };
  auto waiting = suspend<Status>(std::move(start), std::move(cancel), next_ticket(*pipe_));
  co_return co_await std::move(waiting);
}

asio::awaitable<Result<std::size_t>> DirectTcpip::read_some(std::span<char> buffer) {
  if (buffer.empty()) co_return std::size_t{0};
  auto& p = *pipe_;
  bool resume = false;
  std::optional<Result<std::size_t>> now;
  {
    std::lock_guard lock(p.mu);
    if (p.in_bytes > 0) {
      now = p.take(buffer);
      // The channel was held back for want of room: there is room again.
      if (p.stalled && p.in_bytes <= kQueueLow && !p.wake_pending) resume = p.wake_pending = true;
    } else if (p.in_eof) {
      now = std::size_t{0};
    } else if (p.closed) {
      now = fail(kClosed);
    } else if (p.broken) {
      now = fail(*p.broken);
    }
  }
  if (resume) wake(client_);
  if (now) co_return std::move(*now);
  Start<Result<std::size_t>> start = [pipe = pipe_, buffer](Deliver<Result<std::size_t>> done,
                                                             std::uint64_t ticket) {
    std::optional<Result<std::size_t>> ready;
    {
      std::lock_guard lock(pipe->mu);
      if (pipe->in_bytes > 0)
        ready = pipe->take(buffer);
      else if (pipe->in_eof)
        ready = std::size_t{0};
      else if (pipe->closed)
        ready = fail(kClosed);
      else if (pipe->broken)
        ready = fail(*pipe->broken);
      else {
        pipe->reader = {std::move(done), ticket};
        pipe->reader_buf = buffer;
      }
    }
    // Only a read that took data can have made room; the next one will wake the channel.
    if (ready) done(std::move(*ready));
  };
  Cancel cancel = [pipe = pipe_](std::uint64_t ticket) { cancel_wait(*pipe, &Pipe::reader, ticket); };
  auto waiting = suspend<Result<std::size_t>>(std::move(start), std::move(cancel), next_ticket(*pipe_));
  co_return co_await std::move(waiting);
}

asio::awaitable<Status> DirectTcpip::write_all(std::string_view data) {
  if (data.empty()) co_return Status{};
  auto& p = *pipe_;
  bool need_wake = false;
  bool must_wait = false;
  {
    std::lock_guard lock(p.mu);
    if (p.closed) co_return fail(kClosed);
    if (p.broken) co_return fail(*p.broken);
    if (p.write_broken) co_return fail(*p.write_broken);
    if (p.eof_asked) co_return fail("запись после конца передачи");
    p.out.append(data);
    p.out_bytes += data.size();
    if (!p.wake_pending) need_wake = p.wake_pending = true;
    must_wait = p.out_bytes > kQueueHigh;
  }
  if (need_wake) wake(client_);
  if (!must_wait) co_return Status{};
  Start<Status> start = [pipe = pipe_](Deliver<Status> done, std::uint64_t ticket) {
    std::optional<Status> ready;
    {
      std::lock_guard lock(pipe->mu);
      if (pipe->closed)
        ready = fail(kClosed);
      else if (pipe->broken)
        ready = fail(*pipe->broken);
      else if (pipe->write_broken)
        ready = fail(*pipe->write_broken);
      else if (pipe->out_bytes <= kQueueLow)
        ready = Status{};
      else
        pipe->writer = {std::move(done), ticket};
    }
    if (ready) done(std::move(*ready));
  };
  // A cancelled write has been queued all the same.
  Cancel cancel = [pipe = pipe_](std::uint64_t ticket) { cancel_wait(*pipe, &Pipe::writer, ticket); };
  auto waiting = suspend<Status>(std::move(start), std::move(cancel), next_ticket(*pipe_));
  co_return co_await std::move(waiting);
}

asio::awaitable<Status> DirectTcpip::shutdown_send() {
  auto& p = *pipe_;
  bool need_wake = false;
  {
    std::lock_guard lock(p.mu);
    if (p.closed) co_return fail(kClosed);
    if (p.broken) co_return fail(*p.broken);
    if (p.write_broken) co_return fail(*p.write_broken);
    if (p.eof_asked) co_return Status{};
    p.eof_asked = true;
    if (!p.wake_pending) need_wake = p.wake_pending = true;
  }
  if (need_wake) wake(client_);
  co_return Status{};
}

void DirectTcpip::close() {
  Deliver<Status> opener, writer, splicer;
  Deliver<Result<std::size_t>> reader;
  bool started;
  {
    std::lock_guard lock(pipe_->mu);
    if (pipe_->closed) return;
    pipe_->closed = true;
    pipe_->closing.store(true, std::memory_order_relaxed);
    started = pipe_->started;
    opener = pipe_->opener.take();
    writer = pipe_->writer.take();
    splicer = pipe_->splicer.take();
    reader = pipe_->reader.take();
    pipe_->in.clear();
    pipe_->in_bytes = 0;
    pipe_->in_off = 0;
    pipe_->out.clear();
  }
  if (opener) opener(fail(kClosed));
  if (writer) writer(fail(kClosed));
  if (splicer) splicer(fail(kClosed));
  if (reader) reader(fail(kClosed));
  if (started) wake(client_);
}

asio::awaitable<Status> DirectTcpip::splice(int fd, std::shared_ptr<std::atomic<std::uint64_t>> bytes) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    const int e = errno;
    ::close(fd);
    co_return fail(std::strerror(e));
  }
  Start<Status> start = [pipe = pipe_, actor = client_->actor(), fd, bytes = std::move(bytes)](
                            Deliver<Status> done, std::uint64_t ticket) mutable {
    std::optional<Status> ready;
    {
      std::lock_guard lock(pipe->mu);
      if (pipe->closed)
        ready = fail(kClosed);
      else if (pipe->broken)
        ready = fail(*pipe->broken);
      else if (!pipe->started || pipe->splice_fd >= 0 || pipe->splicer)
        ready = fail("канал уже занят");
      else {
        pipe->splice_fd = fd;
        pipe->splice_bytes = std::move(bytes);
        pipe->splicer = {std::move(done), ticket};
      }
    }
    if (ready) {
      ::close(fd);
      done(std::move(*ready));
      return;
    }
    // The channel's step takes the socket on the thread's next round.
    actor->post([](Actor*) {});
  };
  Cancel cancel = [pipe = pipe_](std::uint64_t ticket) { cancel_wait(*pipe, &Pipe::splicer, ticket); };
  auto waiting = suspend<Status>(std::move(start), std::move(cancel), next_ticket(*pipe_));
  co_return co_await std::move(waiting);
}

asio::awaitable<Result<net::DuplexPtr>> open_direct_tcpip(ClientHandle client, TcpTarget target) {
  auto stream = std::make_unique<DirectTcpip>(std::move(client));
  auto opening = stream->open(std::move(target));
  auto opened = co_await std::move(opening);
  QCO_CHECK(opened);
  co_return net::DuplexPtr(std::move(stream));
}

}  // namespace quorl::ssh
