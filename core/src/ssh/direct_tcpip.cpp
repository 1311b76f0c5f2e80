#include "ssh/direct_tcpip.hpp"

#include <algorithm>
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

namespace quorl::ssh {

namespace asio = boost::asio;
using detail::Actor;
using detail::Deliver;

namespace {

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

  ~Run() { release(); }

  void release() {
    if (ch == nullptr) return;
    ssh_remove_channel_callbacks(ch, &cb);
    // Frees at once a channel the server never opened; closes an open one first.
    ssh_channel_free(ch);
    ch = nullptr;
  }

  // Ends the channel: the caller's side sees `why` (or end-of-file, when the server sent
  // one) once it has read what is queued. Returns true (the step is over).
  bool finish(std::string why) {
    release();
    Deliver<Status> opener, writer;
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
      reader = pipe->reader.take();  // waits only while `in` is empty
      why = *pipe->broken;
    }
    if (opener) opener(fail(why));
    if (writer) writer(fail(why));
    if (reader) {
      if (eof)
        reader(std::size_t{0});
      else
        reader(fail(why));
    }
    return true;
  }

  bool step(Actor& a, bool dead);
  void send(Actor& a, bool& failed);
  void resume_input();
};

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
  auto* r = static_cast<Run*>(user);
  if (is_stderr) return static_cast<int>(len);  // a TCP channel has none; drop it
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

void on_eof(ssh_session, ssh_channel, void* user) { static_cast<Run*>(user)->remote_eof = true; }
void on_close(ssh_session, ssh_channel, void* user) {
  auto* r = static_cast<Run*>(user);
  r->remote_closed = true;
  r->remote_eof = true;  // nothing more will come, polite or not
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
  if (!open) {
    int rc = ssh_channel_open_forward(ch, target.host.c_str(), target.port, target.origin_host.c_str(),
                                      target.origin_port);
    // A stream closed meanwhile still waits for the answer, so an opened channel can be
    // closed on the server too.
    if (rc == SSH_AGAIN) return false;
    if (rc != SSH_OK) return finish(a.last_error());
    open = true;
    Deliver<Status> opener;
    {
      std::lock_guard lock(pipe->mu);
      opener = pipe->opener.take();
    }
    if (opener) opener(Status{});
  }
  bool closed;
  {
    std::lock_guard lock(pipe->mu);
    closed = pipe->closed;
  }
  if (closed) {
    // Never under the lock: libssh may take in packets here, and on_data locks.
    release();
    return true;
  }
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
  Deliver<Status> opener, writer;
  Deliver<Result<std::size_t>> reader;
  bool started;
  {
    std::lock_guard lock(pipe_->mu);
    if (pipe_->closed) return;
    pipe_->closed = true;
    started = pipe_->started;
    opener = pipe_->opener.take();
    writer = pipe_->writer.take();
    reader = pipe_->reader.take();
    pipe_->in.clear();
    pipe_->in_bytes = 0;
    pipe_->in_off = 0;
    pipe_->out.clear();
  }
  if (opener) opener(fail(kClosed));
  if (writer) writer(fail(kClosed));
  if (reader) reader(fail(kClosed));
  if (started) wake(client_);
}

asio::awaitable<Result<net::DuplexPtr>> open_direct_tcpip(ClientHandle client, TcpTarget target) {
  auto stream = std::make_unique<DirectTcpip>(std::move(client));
  auto opening = stream->open(std::move(target));
  auto opened = co_await std::move(opening);
  if (!opened) co_return fail(opened.error());
  co_return net::DuplexPtr(std::move(stream));
}

}  // namespace quorl::ssh
