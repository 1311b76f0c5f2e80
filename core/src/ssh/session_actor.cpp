#include "ssh/session_actor.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "ssh/client.hpp"
#include "util/log.hpp"
#include "util/system_text.hpp"

namespace quorl::ssh::detail {

namespace {

constexpr const char* kLog = "quorl_core::ssh";
constexpr std::size_t kInputPiece = 8192;
// Looks of libssh at the session's socket per round of the loop, and what one look takes
// from it at most.
constexpr int kTakeRounds = 64;
constexpr std::uint64_t kLibsshRead = 4096;
constexpr const char* kTermType = "xterm-256color";
// A terminal's output taken in one round of the loop is handed on as one piece of at most
// this: in a flood, each packet handed on alone cost an event, a socket write and a wake-up
// of the page. What arrives alone (a key's echo) still goes at the end of its round.
constexpr std::size_t kGathered = std::size_t{64} << 10;
// A server writes a terminal's flood in packets of about one read of its pseudo-terminal
// (4 KiB), each in a round of its own, so a round's piece alone stayed small. A piece of
// at least kShortPiece that comes within kHoldFor of the terminal's previous one is a
// flood's: it is gathered on over the next rounds and handed on once kHoldFor has passed
// since that previous piece, or once it is whole. A burst's first piece and anything
// smaller (an echo, a prompt) still go at the end of their round; a flood's pieces wait
// at most kHoldFor, far below what a screen shows.
constexpr std::size_t kShortPiece = 1024;
// What a server sends before its terminal starts is taken up to this much; the rest stays in
// the channel, whose window then closes, and is read once the terminal starts, so a server
// cannot grow the core's memory in the moment between the channel's opening and its start.
constexpr std::size_t kEarlyMax = std::size_t{256} << 10;
constexpr auto kHoldFor = std::chrono::milliseconds(2);

std::uint64_t seconds_of(std::chrono::milliseconds d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// One read takes what the wake-up pipe holds: a byte per post that found the queue empty,
// so rarely more than one; a second read would only find it empty, a system call more
// before every keystroke. Bytes left over cost one spurious round at most.
int wake_cb(socket_t fd, int, void*) {
  char bytes[64];
  ssize_t n;
  do {
    n = ::read(fd, bytes, sizeof bytes);
  } while (n < 0 && errno == EINTR);
  return 0;
}

// Wakes the loop. A pipe, not an eventfd: a pipe's writer wakes its reader as one that is
// about to wait itself, so the scheduler may run the loop on the writer's processor (the
// thread that read the keystroke, and goes back to its wait now) instead of waking an
// idle one, which on these machines costs about 50 us a time.
void wake(int fd) {
  const char one = 1;
  (void)!::write(fd, &one, 1);
}

}  // namespace

// One SSH terminal's channel and everything its loop needs.
struct ShellState {
  std::uint64_t id = 0;
  ssh_channel ch = nullptr;
  ssh_channel_callbacks_struct cb{};
  std::string session_id;
  term::EventSink sink;
  std::vector<std::string> early;  // output that came before the sink was attached
  std::size_t early_size = 0;  // bytes in `early`, at most kEarlyMax
  std::string gathered;  // output taken, not yet handed on (give, hand_on)
  Clock::time_point handed_at{};  // when output was last handed on
  std::optional<std::uint32_t> exit_status;
  std::weak_ptr<ShellLink> link;  // the terminal, once it has started
  std::shared_ptr<util::Backlog> backlog;  // the page's queue; none: never held
  // Output is left in the channel until the page's queue has room (shell_resume).
  bool held = false;
  bool opened = false;
  bool remote_closed = false;
  bool close_requested = false;
  bool write_failed = false;
  bool finished = false;
  std::deque<std::string> input;
  std::size_t input_off = 0;
};

struct Actor::Pending {
  std::optional<Clock::time_point> deadline;
  // Returns true when finished. `dead` asks it to finish at once because the session is gone.
  std::move_only_function<bool(Actor&, bool dead)> step;
};

namespace {

// Holds the shell's output back until the page's queue has room: what the server sends
// stays in the channel's buffer, untaken, so libssh stops reopening the window and the
// server stops sending once the window is used up.
void hold(ShellState& s) {
  if (s.held) return;
  s.held = true;
  s.backlog->when_room([weak = s.link, id = s.id] {
    auto link = weak.lock();
    auto client = link ? link->get() : nullptr;
    if (!client) return;  // the terminal has ended
    client->actor()->post([id](Actor* a) {
      if (a) a->shell_resume(id);
    });
  });
}

// Hands on what was gathered, as one piece.
void hand_on(ShellState& s) {
  if (s.gathered.empty() || !s.sink || s.finished) return;
  s.sink(term::Output{s.gathered});
  s.gathered.clear();
  s.handed_at = Clock::now();
}

// Until when a gathered piece waits for more (kHoldFor); a short one does not wait.
Clock::time_point hold_until(const ShellState& s) {
  return s.gathered.size() < kShortPiece ? Clock::time_point{} : s.handed_at + kHoldFor;
}

// Adds output to what the round gathered; a full piece goes on at once.
void give(ShellState& s, const char* data, std::size_t len) {
  while (len > 0) {
    if (s.gathered.capacity() < kGathered) s.gathered.reserve(kGathered);
    const std::size_t take = std::min(len, kGathered - s.gathered.size());
    s.gathered.append(data, take);
    data += take;
    len -= take;
    if (s.gathered.size() == kGathered) hand_on(s);
  }
}

int shell_data(ssh_session, ssh_channel, void* data, uint32_t len, int, void* user) {
  auto* s = static_cast<ShellState*>(user);
  if (s->finished) return static_cast<int>(len);
  if (!s->sink) {
    const std::size_t take = std::min<std::size_t>(len, kEarlyMax - s->early_size);
    if (take == 0) return 0;
    s->early.emplace_back(static_cast<const char*>(data), take);
    s->early_size += take;
    return static_cast<int>(take);
  }
  // libssh offers the whole buffer each time, so what is left now comes first next time.
  if (s->held) return 0;
  if (s->backlog && s->backlog->full()) {
    hold(*s);
    return 0;
  }
  give(*s, static_cast<const char*>(data), len);
  return static_cast<int>(len);
}

void shell_exit_status(ssh_session, ssh_channel, int status, void* user) {
  static_cast<ShellState*>(user)->exit_status = static_cast<std::uint32_t>(status);
}

// End-of-file alone does not end a terminal: servers often send the exit status after it,
// and only the close says that nothing more will come.
void shell_closed(ssh_session, ssh_channel, void* user) { static_cast<ShellState*>(user)->remote_closed = true; }

struct ExecState {
  ssh_channel ch = nullptr;
  ssh_channel_callbacks_struct cb{};
  std::string command;
  std::string out;
  std::size_t cap = 0;
  bool eof = false;
  bool closed = false;
  int stage = 0;
  Deliver<Result<std::string>> done;

  void release() {
    if (ch == nullptr) return;
    ssh_remove_channel_callbacks(ch, &cb);
    ssh_channel_close(ch);
    ssh_channel_free(ch);
    ch = nullptr;
  }
};

int exec_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
  auto* e = static_cast<ExecState*>(user);
  // A block is taken whole while fewer than `cap` bytes are held; later ones are dropped.
  if (!is_stderr && e->out.size() < e->cap) e->out.append(static_cast<const char*>(data), len);
  return static_cast<int>(len);
}
void exec_eof(ssh_session, ssh_channel, void* user) { static_cast<ExecState*>(user)->eof = true; }
void exec_close(ssh_session, ssh_channel, void* user) { static_cast<ExecState*>(user)->closed = true; }

}  // namespace

void ShellLink::end() {
  ended.store(true);
  if (!executor) return;  // nowhere to let go of it: the terminal keeps it until it is dropped
  std::shared_ptr<Client> held;
  {
    std::lock_guard lock(mu);
    held = std::move(client);
  }
  // Let go of on the terminal owner's executor: the last reference may be this one, and
  // the connection's end waits for this very thread.
  if (held) boost::asio::post(executor, [held = std::move(held)]() mutable { held.reset(); });
}

Result<std::shared_ptr<Actor>> Actor::start(int fd, Limits limits) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(util::errno_text(e));
  }
  ssh_session session = ssh_new();
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  int wake[2] = {-1, -1};
  const bool piped = ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0;
  auto undo = [&](std::string why) {
    for (int w : wake)
      if (w >= 0) ::close(w);
    if (own >= 0) ::close(own);
    if (session != nullptr) ssh_free(session);  // never connected: it leaves the socket alone
    ::close(fd);
    return fail(std::move(why));
  };
  if (session == nullptr) return undo("не удалось создать сессию ssh");
  if (own < 0 || !piped) return undo(util::errno_text(errno));
  // A keystroke is one small packet: it goes out at once rather than waiting for the
  // acknowledgement of whatever small packet went before (a window adjustment, a keepalive).
  // Not a TCP socket (a proxy's local pair): nothing to set.
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  socket_t sock = fd;
  ssh_options_set(session, SSH_OPTIONS_FD, &sock);
  std::shared_ptr<Actor> actor(new Actor(session, fd, own, limits, wake[0], wake[1]));
  actor->fd_dev_ = st.st_dev;
  actor->fd_ino_ = st.st_ino;
  try {
    // The thread keeps the actor alive until its loop has ended, so an actor let go of on
    // its own thread still finishes its work; every other holder joins it (stop()).
    actor->thread_ = std::thread([self = actor] { self->run(); });
  } catch (const std::system_error& e) {
    // Nothing ran on the session: the actor is let go of with every resource it took.
    actor->session_ = nullptr;
    actor->wake_fd_ = actor->wake_in_ = -1;
    actor->own_fd_ = -1;
    return undo(e.what());
  }
  return actor;
}

Actor::Actor(ssh_session session, int fd, int own_fd, Limits limits, int wake_fd, int wake_in)
    : session_(session), fd_(fd), limits_(limits), wake_fd_(wake_fd), wake_in_(wake_in), own_fd_(own_fd) {}

Actor::~Actor() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (wake_in_ >= 0) ::close(wake_in_);
}

void Actor::post(Job job) {
  bool refused = false;
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      // Jobs already waiting mean a wake-up is already on its way: the thread takes every
      // queued job at once, so a burst of keystrokes costs one wake-up.
      const bool waking = !jobs_.empty();
      jobs_.push_back(std::move(job));
      if (waking) return;
    } else {
      refused = true;
    }
  }
  if (refused) {
    job(nullptr);
    return;
  }
  // Written once the lock is let go: woken while it was held, the thread would take the
  // jobs, find the lock still held and sleep on it once more before the keystroke goes out.
  // The caller holds the actor, so the descriptor is still open.
  wake(wake_in_);
}

void Actor::abort() {
  std::lock_guard lock(mu_);
  aborted_ = true;
  if (own_fd_ >= 0) ::shutdown(own_fd_, SHUT_RDWR);
}

void Actor::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    wake(wake_in_);
  }
  if (std::this_thread::get_id() == thread_.get_id())
    thread_.detach();
  else if (thread_.joinable())
    thread_.join();
}

void Actor::wait_ended() {
  std::unique_lock lock(mu_);
  ended_cv_.wait(lock, [this] { return ended_; });
}

bool Actor::alive() const { return !dead_ && session_ != nullptr && ssh_is_connected(session_); }

std::string Actor::last_error() const {
  // Once the connection is dropped its reason is the answer: libssh may still hold the text
  // of an earlier, harmless failure (the server refusing a keepalive request, as it does).
  if (dead_ && !drop_reason_.empty()) return drop_reason_;
  const char* e = session_ ? ssh_get_error(session_) : nullptr;
  if (e == nullptr || *e == '\0') return "соединение закрыто";
  // libssh words its failures in English; the person reads the cause in Russian, and the
  // library's own text goes to the log where the connection's end is recorded.
  return util::library_text(e);
}

void Actor::run_jobs() {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(mu_);
    jobs.swap(jobs_);
  }
  for (auto& j : jobs) j(this);
}

void Actor::run() {
  thread_id_ = std::this_thread::get_id();
  for (;;) {
    run_jobs();
    bool more_jobs = false;
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
      // libssh polls the loop's descriptors from inside a job too (a non-blocking read
      // handles packets), and may take a wake-up meant for a job posted meanwhile: such a
      // job is run now, not at the next packet or keepalive.
      more_jobs = !jobs_.empty();
    }
    if (looping_) {
      poll_round(more_jobs ? 0 : poll_timeout_ms());
      after_poll();
    } else if (more_jobs) {
      continue;
    } else {
      pollfd p{wake_fd_, POLLIN, 0};
      ::poll(&p, 1, -1);
      wake_cb(wake_fd_, 0, nullptr);
    }
  }
  drop_everything("соединение закрыто");
  // Jobs that slipped in after the last round learn that the connection is gone.
  std::deque<Job> rest;
  {
    std::lock_guard lock(mu_);
    rest.swap(jobs_);
  }
  for (auto& j : rest) j(nullptr);
  if (event_ != nullptr) {
    if (looping_) ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
    event_ = nullptr;
  }
  release_socket();
  ssh_free(session_);
  session_ = nullptr;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
  }
  ended_cv_.notify_all();
}

void Actor::release_socket() {
  if (socket_released_) return;
  socket_released_ = true;
  // After ssh_disconnect libssh holds no socket and never closes the one it was given;
  // before it, it may have closed it already (when the peer went away mid-handshake). So
  // the number is closed here only while it still names this socket.
  ssh_disconnect(session_);
  struct stat st{};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_dev == fd_dev_ && st.st_ino == fd_ino_) ::close(fd_);
  fd_ = -1;
  std::lock_guard lock(mu_);
  if (own_fd_ >= 0) ::close(own_fd_);
  own_fd_ = -1;
}

Status Actor::enter_loop() {
  if (socket_released_ || !ssh_is_connected(session_)) return fail(last_error());
  ssh_set_blocking(session_, 0);
  event_ = ssh_event_new();
  // The event holds the session alone: the wake-up descriptor and the watched ones are
  // polled by poll_round, so libssh's own polls inside a channel call never take them.
  if (event_ == nullptr || ssh_event_add_session(event_, session_) != SSH_OK)
    return fail("не удалось запустить цикл соединения");
  ssh_set_counters(session_, &counter_, nullptr);
  last_in_bytes_ = counter_.in_bytes;
  last_rx_ = last_keepalive_ = Clock::now();
  looping_ = true;
  in_loop_ = true;
  return {};
}

int Actor::poll_timeout_ms() {
  auto now = Clock::now();
  auto due = std::max(last_rx_, last_keepalive_) + limits_.keepalive_interval;
  for (auto& p : pending_)
    if (p->deadline) due = std::min(due, *p->deadline);
  if (wake_by_) due = std::min(due, *wake_by_);
  if (due <= now) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

// One wait of the loop: the wake-up descriptor, the session's socket for what libssh
// waits for on it, and every watched descriptor. libssh then handles the session only when
// its socket is ready; the steps see their descriptors' readiness in their watches.
void Actor::poll_round(int timeout_ms) {
  // Output taken since the last wait (by a job, a step or a write that read packets on the
  // way) goes on before this thread sleeps.
  hand_on_output();
  pollfds_.clear();
  polled_.clear();
  pollfds_.push_back({wake_fd_, POLLIN, 0});
  const int flags = ssh_get_poll_flags(session_);
  short session_events = 0;
  if (flags & SSH_READ_PENDING) session_events |= POLLIN;
  if (flags & SSH_WRITE_PENDING) session_events |= POLLOUT;
  pollfds_.push_back({ssh_get_fd(session_), session_events, 0});
  for (auto* w : watches_) {
    if (w->fd < 0 || w->events == 0) continue;
    pollfds_.push_back({w->fd, w->events, 0});
    polled_.push_back(w);
  }
  // A flood's piece waiting for more is handed on when its time is up, whatever comes.
  for (auto& [id, s] : shells_) {
    if (s->gathered.empty() || !s->sink || s->finished) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(hold_until(*s) - Clock::now()).count();
    timeout_ms = timeout_ms < 0 ? static_cast<int>(std::max<long long>(left, 0))
                                : static_cast<int>(std::clamp<long long>(left, 0, timeout_ms));
  }
  int n = ::poll(pollfds_.data(), static_cast<nfds_t>(pollfds_.size()), timeout_ms);
  if (n <= 0) return;  // the time is up, or a signal came
  if (pollfds_[0].revents != 0) wake_cb(wake_fd_, 0, nullptr);
  for (std::size_t i = 0; i < polled_.size(); ++i) polled_[i]->revents |= pollfds_[i + 2].revents;
  if (pollfds_[1].revents == 0) return;
  // libssh takes at most 4 KiB from the socket per look of its own; while the socket has
  // more, it is taken at once rather than after another round of this wider poll (a bulk
  // transfer's data would otherwise cost two polls per 4 KiB). Bounded, so the steps and
  // jobs still get their turn.
  for (int i = 0; i < kTakeRounds; ++i) {
    const std::uint64_t before = counter_.in_bytes;
    if (ssh_event_dopoll(event_, 0) != SSH_OK) break;
    // Less than a whole read: the socket is empty, and another look would find nothing.
    if (counter_.in_bytes - before < kLibsshRead) break;
  }
  // What the terminals got this round goes on now, before the steps' turn.
  hand_on_output();
}

void Actor::hand_on_output() {
  const auto now = Clock::now();
  for (auto& [id, s] : shells_)
    if (!s->gathered.empty() && hold_until(*s) <= now) hand_on(*s);
}

void Actor::watch(Watch* w) { watches_.push_back(w); }

void Actor::unwatch(Watch* w) { std::erase(watches_, w); }

void Actor::wake_by(Clock::time_point t) { wake_by_ = wake_by_ ? std::min(*wake_by_, t) : t; }

bool Actor::output_backlogged() const {
  return session_ != nullptr && (ssh_get_status(session_) & SSH_WRITE_PENDING) != 0;
}

void Actor::keepalive_tick() {
  if (dead_) return;
  auto now = Clock::now();
  if (counter_.in_bytes != last_in_bytes_) {
    last_in_bytes_ = counter_.in_bytes;
    last_rx_ = now;
    unanswered_ = 0;
  }
  if (now < std::max(last_rx_, last_keepalive_) + limits_.keepalive_interval) return;
  if (unanswered_ >= limits_.keepalive_count_max) {
    QLOG_WARN(kLog, "сервер не отвечает на keepalive, соединение закрыто");
    // ssh_disconnect frees every channel of the session, so the terminals and commands
    // holding them are finished first, while their channels still exist.
    drop_everything("сервер не отвечает на keepalive");
    release_socket();
    return;
  }
  // A reply to the previous keepalive that libssh already took leaves its request state
  // set, and the first call then only clears it; the second call sends. When the previous
  // one is still unanswered, neither call sends another.
  ssh_send_keepalive(session_);
  ssh_send_keepalive(session_);
  ++unanswered_;
  last_keepalive_ = now;
}

void Actor::after_poll() {
  keepalive_tick();
  service_pending();
  for (auto it = shells_.begin(); it != shells_.end();) {
    auto& s = *it->second;
    if (s.opened && !s.finished && s.sink) {
      while (!s.input.empty()) {
        auto& front = s.input.front();
        auto piece = std::min(kInputPiece, front.size() - s.input_off);
        int w = ssh_channel_write(s.ch, front.data() + s.input_off, static_cast<uint32_t>(piece));
        if (w == SSH_ERROR) {
          QLOG_WARN(kLog, "канал ssh отклонил ввод session={}", s.session_id);
          s.write_failed = true;
          break;
        }
        if (w <= 0) break;  // the server's window is full; go on when it grows
        s.input_off += static_cast<std::size_t>(w);
        if (s.input_off == front.size()) {
          s.input.pop_front();
          s.input_off = 0;
        }
      }
    }
    bool channel_gone = s.opened && s.ch != nullptr && ssh_channel_is_closed(s.ch);
    // Output still held in the channel goes out before a remote close ends the terminal.
    const bool drained = !s.held;
    if (!s.finished && ((s.remote_closed && drained) || s.close_requested || s.write_failed || channel_gone))
      finish_shell(s);
    if (s.finished && (s.sink || s.close_requested))
      it = shells_.erase(it);
    else
      ++it;
  }
  if (!dead_ && (!ssh_is_connected(session_) || (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)))) {
    {
      const char* raw = session_ ? ssh_get_error(session_) : nullptr;
      QLOG_INFO(kLog, "соединение ssh закончилось: {} ({})", last_error(), raw != nullptr ? raw : "");
    }
    drop_everything(last_error());
    // Nothing can travel on it any more: the socket goes now, not when the last holder does.
    release_socket();
  }
}

void Actor::service_pending() {
  wake_by_.reset();  // the steps ask again for what they still want
  for (auto it = pending_.begin(); it != pending_.end();) {
    if ((*it)->step(*this, dead_))
      it = pending_.erase(it);
    else
      ++it;
  }
}

void Actor::drop_everything(const std::string& why) {
  if (!dead_) drop_reason_ = why;
  dead_ = true;
  // Pending operations finish with an error (each step sees `dead`).
  auto pending = std::move(pending_);
  pending_.clear();
  for (auto& p : pending) p->step(*this, true);
  for (auto& [id, s] : shells_) finish_shell(*s);
  shells_.clear();
  if (looping_) {
    ssh_event_remove_session(event_, session_);
    looping_ = false;
  }
}

void Actor::finish_shell(ShellState& s) {
  if (s.finished) return;
  hand_on(s);  // what came before the end goes before it
  if (!s.sink && s.ch != nullptr) {
    // Not started yet: what the channel still holds (at most its window) is what the
    // terminal will show once it starts.
    char buf[16384];
    for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
      for (int n; (n = ssh_channel_read_nonblocking(s.ch, buf, sizeof buf, is_stderr)) > 0;) {
        s.early.emplace_back(buf, static_cast<std::size_t>(n));
      }
    }
  }
  s.finished = true;
  if (s.ch != nullptr) {
    ssh_remove_channel_callbacks(s.ch, &s.cb);
    ssh_channel_close(s.ch);
    ssh_channel_free(s.ch);
    s.ch = nullptr;
  }
  if (auto link = s.link.lock()) link->end();
  if (!s.sink) return;  // never handed to a terminal: nobody to tell
  QLOG_INFO(kLog, "оболочка ssh закрыта session={} code={}", s.session_id,
            s.exit_status ? std::to_string(*s.exit_status) : std::string("нет"));
  s.sink(term::Exit{s.exit_status});
  s.sink(term::Closed{});
}

void Actor::open_shell(std::uint16_t cols, std::uint16_t rows, Deliver<Result<std::uint64_t>> done) {
  if (dead_ || !looping_) return done(fail(last_error()));
  auto state = std::make_unique<ShellState>();
  state->id = next_id_++;
  state->ch = ssh_channel_new(session_);
  if (state->ch == nullptr) return done(fail(last_error()));
  state->cb.userdata = state.get();
  state->cb.channel_data_function = shell_data;
  state->cb.channel_exit_status_function = shell_exit_status;
  state->cb.channel_close_function = shell_closed;
  ssh_callbacks_init(&state->cb);
  ssh_set_channel_callbacks(state->ch, &state->cb);
  ShellState* raw = state.get();
  auto id = state->id;
  shells_.emplace(id, std::move(state));

  auto p = std::make_unique<Pending>();
  int stage = 0;
  p->step = [raw, id, cols, rows, stage, done = std::move(done)](Actor& a, bool dead) mutable -> bool {
    auto give_up = [&](std::string why) {
      raw->close_requested = true;  // the shell map drops it on the next round
      if (raw->ch) {
        ssh_remove_channel_callbacks(raw->ch, &raw->cb);
        ssh_channel_free(raw->ch);
        raw->ch = nullptr;
      }
      raw->finished = true;
      done(fail(std::move(why)));
      return true;
    };
    if (dead) return give_up(a.last_error());
    if (stage == 0) {
      int rc = ssh_channel_open_session(raw->ch);
      if (rc == SSH_AGAIN) return false;
      if (rc != SSH_OK) return give_up(a.last_error());
      stage = 1;
    }
    if (stage == 1) {
      // The server's answers to the pty and shell requests are not examined: a refusal
      // shows up as whatever the server then sends.
      int rc = ssh_channel_request_pty_size(raw->ch, kTermType, cols, rows);
      if (rc == SSH_AGAIN) return false;
      stage = 2;
    }
    if (stage == 2) {
      int rc = ssh_channel_request_shell(raw->ch);
      if (rc == SSH_AGAIN) return false;
    }
    raw->opened = true;
    done(id);
    return true;
  };
  pending_.push_back(std::move(p));
  service_pending();
}

void Actor::attach_shell(std::uint64_t id, std::string session_id, term::EventSink sink,
                         std::weak_ptr<ShellLink> link, std::shared_ptr<util::Backlog> backlog) {
  auto it = shells_.find(id);
  if (it == shells_.end()) {
    // The connection ended before the terminal started: report the end all the same.
    if (auto l = link.lock()) l->end();
    if (sink) {
      sink(term::Exit{});
      sink(term::Closed{});
    }
    return;
  }
  auto& s = *it->second;
  if (s.finished) {
    // The channel closed before the terminal started: what it said still goes out.
    if (auto l = link.lock()) l->end();
    for (auto& piece : s.early) sink(term::Output{piece});
    sink(term::Exit{s.exit_status});
    sink(term::Closed{});
    shells_.erase(it);
    return;
  }
  s.session_id = std::move(session_id);
  s.link = std::move(link);
  s.backlog = std::move(backlog);
  QLOG_INFO(kLog, "оболочка ssh открыта session={}", s.session_id);
  for (auto& piece : s.early) sink(term::Output{piece});
  s.early.clear();
  s.early_size = 0;
  s.sink = std::move(sink);
  drain_held(s);  // what was left in the channel before the start
  after_poll();
}

void Actor::shell_input(std::uint64_t id, std::string bytes) {
  auto it = shells_.find(id);
  if (it == shells_.end() || it->second->finished) return;
  it->second->input.push_back(std::move(bytes));
  after_poll();
}

void Actor::shell_resume(std::uint64_t id) {
  auto it = shells_.find(id);
  if (it == shells_.end() || it->second->finished || it->second->ch == nullptr) return;
  auto& s = *it->second;
  s.held = false;
  drain_held(s);
  after_poll();
}

// Hands on everything the channel holds. All of it, not just while there is room: a read
// reopens the channel's whole window whatever is still buffered behind it, so output left
// behind would add up from one pause to the next. The queue may pass its mark by up to one
// window this way; the memory stays bounded by the window.
void Actor::drain_held(ShellState& s) {
  if (s.backlog && s.backlog->full()) {
    hold(s);
    return;
  }
  char buf[16384];
  for (int is_stderr = 0; is_stderr < 2 && !s.held; ++is_stderr) {
    for (;;) {
      // Output arriving meanwhile may find the queue full and hold the shell again; what
      // it leaves behind goes out at the next resume. What it gives comes before what the
      // read returns, as in the channel.
      if (s.held || s.finished || s.ch == nullptr) break;
      int n = ssh_channel_read_nonblocking(s.ch, buf, sizeof buf, is_stderr);
      if (n <= 0) break;
      give(s, buf, static_cast<std::size_t>(n));
    }
  }
  hand_on(s);
}

void Actor::shell_resize(std::uint64_t id, std::uint16_t cols, std::uint16_t rows) {
  auto it = shells_.find(id);
  if (it == shells_.end() || it->second->finished || it->second->ch == nullptr) return;
  ssh_channel_change_pty_size(it->second->ch, cols, rows);
}

void Actor::shell_close(std::uint64_t id) {
  auto it = shells_.find(id);
  if (it == shells_.end()) return;
  it->second->close_requested = true;
  if (looping_) after_poll();
  else {
    finish_shell(*it->second);
    shells_.erase(it);
  }
}

void Actor::add_step(Step step) {
  if (dead_ || !looping_) {
    step(*this, true);
    return;
  }
  auto p = std::make_unique<Pending>();
  p->step = std::move(step);
  pending_.push_back(std::move(p));
  service_pending();
}

void Actor::exec(std::string command, std::size_t cap, Deliver<Result<std::string>> done) {
  if (dead_ || !looping_) return done(fail(last_error()));
  auto e = std::make_shared<ExecState>();
  e->ch = ssh_channel_new(session_);
  if (e->ch == nullptr) return done(fail(last_error()));
  e->command = std::move(command);
  e->cap = cap;
  e->done = std::move(done);
  e->cb.userdata = e.get();
  e->cb.channel_data_function = exec_data;
  e->cb.channel_eof_function = exec_eof;
  e->cb.channel_close_function = exec_close;
  ssh_callbacks_init(&e->cb);
  ssh_set_channel_callbacks(e->ch, &e->cb);
  auto p = std::make_unique<Pending>();
  auto deadline = Clock::now() + limits_.exec;
  p->deadline = deadline;
  auto secs = seconds_of(limits_.exec);
  p->step = [e, deadline, secs](Actor& a, bool dead) -> bool {
    auto finish = [&](Result<std::string> r) {
      e->release();
      e->done(std::move(r));
      return true;
    };
    if (dead) return finish(fail(a.last_error()));
    if (Clock::now() >= deadline) return finish(fail(fmt::format("хост не ответил за {} секунд", secs)));
    if (e->stage == 0) {
      int rc = ssh_channel_open_session(e->ch);
      if (rc == SSH_AGAIN) return false;
      if (rc != SSH_OK) return finish(fail(a.last_error()));
      e->stage = 1;
    }
    if (e->stage == 1) {
      int rc = ssh_channel_request_exec(e->ch, e->command.c_str());
      if (rc == SSH_AGAIN) return false;
      if (rc != SSH_OK) return finish(fail(a.last_error()));
      e->stage = 2;
    }
    if (e->eof || e->closed || ssh_channel_is_closed(e->ch)) {
      std::string out = std::move(e->out);
      if (out.size() > e->cap) out.resize(e->cap);
      return finish(std::move(out));
    }
    return false;
  };
  pending_.push_back(std::move(p));
  service_pending();
}

}  // namespace quorl::ssh::detail
