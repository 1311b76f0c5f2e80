#include "terminals/pty.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "util/environment.hpp"
#include "util/log.hpp"

extern char** environ;

namespace quorl::terminals {

namespace asio = boost::asio;

namespace {
// Output read in pieces below this comes from a program that writes slowly (OutputReader::on_output).
constexpr std::size_t kShortRead = 1024;
// The most of a flood handed on as one piece: what one turn of the reader takes, or what
// its turns gather within kHoldFor (OutputReader::on_output).
constexpr std::size_t kReadTurn = std::size_t{64} << 10;
constexpr auto kHoldFor = std::chrono::milliseconds(2);
constexpr const char* kLog = "quorl_core::pty";
// How long a hung-up terminal has to end by itself before whatever is left of it is killed.
constexpr std::chrono::milliseconds kHangUpGrace{2000};
// The pause between two looks at what is left of a hung-up terminal.
constexpr int kLookAgainMs = 50;

struct Input {
  std::string bytes;
};
struct Resize {
  std::uint16_t cols;
  std::uint16_t rows;
};
using PtyCommand = std::variant<Input, Resize>;

bool executable_file(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

// What the session, the terminal's two threads and its output reader share. The keeper
// thread keeps the terminal: it alone signals and reaps the shell, so no signal can follow
// the reaping, and it closes the terminal once the reader has let go of it. The writer
// thread writes input and applies sizes. The output is read on an executor (OutputReader).
struct Shared {
  // The command queue (the writer's channel).
  std::mutex mu;
  std::condition_variable cv;
  std::deque<PtyCommand> queue;
  bool closed = false;  // no more commands: the session was dropped, a write failed or the shell exited
  bool writing = false;  // the writer thread holds a command it has not finished

  pid_t pid = -1;
  int pidfd = -1;
  int master = -1;  // non-blocking; closed by the keeper once the writer and the reader have ended
  // Readable for good once the terminal is ending (never drained), so every wait of both
  // threads and of the reader sees it.
  int ending = -1;
  // Readable once the page's queue has room again (OutputReader::read_next).
  int room = -1;
  // Readable for good once the reader has let go of the terminal: its output ended, the
  // terminal is ending, or the reader's loop is gone.
  int out_done = -1;
  std::shared_ptr<util::Backlog> backlog;
  std::atomic<bool> dropped{false};
  std::thread writer;  // joined by the reader thread

  ~Shared() {
    if (master >= 0) ::close(master);
    if (pidfd >= 0) ::close(pidfd);
    if (ending >= 0) ::close(ending);
    if (room >= 0) ::close(room);
    if (out_done >= 0) ::close(out_done);
  }

  void close_queue() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    cv.notify_all();
  }

  void end_waits() {
    std::uint64_t one = 1;
    (void)!::write(ending, &one, sizeof one);
  }

  Status push(PtyCommand c) {
    {
      std::lock_guard lock(mu);
      if (closed) return fail("оболочка уже закрыта");
      // A keystroke with nothing before it goes to the terminal at once, on the caller's
      // thread: waking the writer thread for it would cost more than the write. What the
      // terminal does not take now (its buffer is full) is left to the writer, in order.
      if (auto* in = std::get_if<Input>(&c); in != nullptr && queue.empty() && !writing && master >= 0) {
        std::size_t off = 0;
        while (off < in->bytes.size()) {
          const ssize_t n = ::write(master, in->bytes.data() + off, in->bytes.size() - off);
          if (n > 0) {
            off += static_cast<std::size_t>(n);
          } else if (n < 0 && errno == EINTR) {
            continue;
          } else if (n < 0 && errno == EAGAIN) {
            break;
          } else {
            closed = true;  // as when the writer's own write fails
            break;
          }
        }
        if (closed) {
          cv.notify_all();
          return {};
        }
        if (off == in->bytes.size()) return {};
        in->bytes.erase(0, off);
      }
      queue.push_back(std::move(c));
    }
    cv.notify_one();
    return {};
  }
};

namespace {

// Waits for `fd` to become ready for `events` or for the terminal to start ending;
// true when `fd` is ready.
bool wait_for(const Shared& sh, int fd, short events, int timeout_ms = -1) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {sh.ending, POLLIN, 0}};
    int r = ::poll(p, 2, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || (p[1].revents & POLLIN)) return false;
    return p[0].revents != 0;
  }
}

// Whether the shell has exited, waiting up to `timeout_ms` for it; it stays unreaped.
bool shell_exited(const Shared& sh, int timeout_ms) {
  if (sh.pidfd >= 0) {
    pollfd p{sh.pidfd, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    return r > 0;
  }
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(sh.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == sh.pid)
    return true;
  if (timeout_ms > 0) ::poll(nullptr, 0, timeout_ms);
  return false;
}

// The session and state fields of a process, from /proc; none when it is gone.
struct ProcState {
  char state = 0;
  pid_t session = 0;
};
std::optional<ProcState> proc_state(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  // The name may hold anything, ")" too: the fields start after the last one.
  const char* close = std::strrchr(buf, ')');
  if (close == nullptr) return std::nullopt;
  ProcState st;
  int ppid = 0, pgrp = 0, session = 0;
  if (std::sscanf(close + 1, " %c %d %d %d", &st.state, &ppid, &pgrp, &session) != 4) return std::nullopt;
  st.session = session;
  return st;
}

bool running(const ProcState& st) { return st.state != 'Z' && st.state != 'X' && st.state != 'x'; }

// Processes still running in the shell's session. Asked only while the shell is unreaped:
// its process id, and so the session id, cannot belong to anyone else then.
std::vector<pid_t> session_members(pid_t session) {
  std::vector<pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long n = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || n <= 0) continue;
    auto st = proc_state(static_cast<pid_t>(n));
    if (st && st->session == session && running(*st)) out.push_back(static_cast<pid_t>(n));
  }
  ::closedir(proc);
  return out;
}

// Kills what still runs in the shell's session (the shell unreaped). Each process is
// signalled through a pidfd taken while it was seen in the session, so a number that has
// meanwhile passed to another process is never signalled.
void kill_session(const Shared& sh) {
  (void)::killpg(sh.pid, SIGKILL);  // the shell's own group: its leader is unreaped
  for (int round = 0; round < 20; ++round) {
    auto members = session_members(sh.pid);
    if (members.empty()) return;
    for (pid_t m : members) {
      int fd = static_cast<int>(::syscall(SYS_pidfd_open, m, 0));
      if (fd < 0) continue;
      auto st = proc_state(m);
      if (st && st->session == sh.pid && running(*st)) (void)::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
      ::close(fd);
    }
    ::poll(nullptr, 0, 10);
  }
}

// The terminal was dropped while its shell runs: hang it up, give it a moment to end, kill
// what is left, and reap the shell. The writer has ended.
std::optional<int> end_for_sure(Shared& sh) {
  // Closing the master side hangs the terminal up: the kernel sends SIGHUP to its
  // foreground group and to the shell.
  ::close(sh.master);
  sh.master = -1;
  (void)::killpg(sh.pid, SIGHUP);
  const auto deadline = std::chrono::steady_clock::now() + kHangUpGrace;
  for (;;) {
    const bool exited = shell_exited(sh, kLookAgainMs);  // waits a while when it has not
    if (exited && session_members(sh.pid).empty()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      QLOG_INFO(kLog, "локальная оболочка не закрылась после SIGHUP, SIGKILL pid={}", sh.pid);
      kill_session(sh);
      break;
    }
    if (exited) ::poll(nullptr, 0, kLookAgainMs);
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(sh.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != sh.pid) return std::nullopt;
  return status;
}

void signal(int fd) {
  std::uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

void drain(int fd) {
  std::uint64_t v;
  while (::read(fd, &v, sizeof v) > 0) {
  }
}

// The terminal's output, read on an executor: the thread of the page's socket when the
// terminal has one. The key typed there is written to the terminal by that same thread, so
// its echo wakes the thread that has just written it, on the processor it ran on, instead
// of a reader thread asleep on another one; on these machines that was a third of a local
// echo's time.
//
// It waits for output, or, while the page's queue is full, for room (nothing is read then,
// and the program writing to the terminal blocks once the kernel's buffer is full), and
// all the while for the terminal's end. Output goes to the sink in pieces of at most
// kReadTurn bytes: a turn at a time, or in a flood what its turns gather within kHoldFor.
// Only the pending waits hold it; it never closes a descriptor, and it lets go of all of
// them (and says so on out_done) when the output ends, when the terminal starts ending, or
// when its loop is destroyed with the waits: only then does the keeper close the terminal,
// whose number could otherwise be reused under a wait.
class OutputReader : public std::enable_shared_from_this<OutputReader> {
 public:
  OutputReader(asio::any_io_executor executor, std::shared_ptr<Shared> sh, ssh::term::EventSink events)
      : strand_(asio::make_strand(std::move(executor))), sh_(std::move(sh)), events_(std::move(events)) {}
  ~OutputReader() { finish(); }

  static void start(std::shared_ptr<OutputReader> self) {
    auto& strand = self->strand_;
    asio::post(strand, [self = std::move(self)] { self->begin(); });
  }

 private:
  using Descriptor = asio::posix::stream_descriptor;
  using Clock = std::chrono::steady_clock;

  void begin() {
    master_.emplace(strand_, sh_->master);
    room_.emplace(strand_, sh_->room);
    ending_.emplace(strand_, sh_->ending);
    hold_.emplace(strand_);
    ending_->async_wait(Descriptor::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->finish();
    });
    read_next();
  }

  void read_next() {
    if (finished_) return;
    if (sh_->backlog && sh_->backlog->full()) {
      // What is gathered goes before the wait: the page's count of it is what lets go.
      hand_on();
      sh_->backlog->when_room([weak = std::weak_ptr<Shared>(sh_)] {
        if (auto s = weak.lock()) signal(s->room);
      });
      room_->async_wait(Descriptor::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
        if (self->finished_ || ec) return;
        drain(self->sh_->room);
        self->read_next();
      });
      return;
    }
    // A wait for the terminal to be readable, not a read: a read's buffer would be bound to
    // it while it waits, and a held piece may go on meanwhile (on_hold_over).
    master_->async_wait(Descriptor::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
      self->on_output(ec);
    });
  }

  void on_output(boost::system::error_code ec) {
    if (finished_ || ec == asio::error::operation_aborted) return;
    bool ended = static_cast<bool>(ec);
    bool first = true;
    std::size_t took = 0;
    // A short read (an echoed key, a prompt) says the program writes slowly: it goes on at
    // once. A flood arrives in pieces of the line discipline's 4 KiB; each piece handed on
    // costs an event, a socket write and a wake-up of the page, so what the terminal holds
    // now is read on, into what is gathered, up to kReadTurn.
    while (!ended && have_ < buf_.size() && !(sh_->backlog && sh_->backlog->full())) {
      const ssize_t r = ::read(sh_->master, buf_.data() + have_, buf_.size() - have_);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == EAGAIN) break;
      if (r <= 0) {
        ended = true;  // end of output (EIO once every holder of the terminal let go of it)
        break;
      }
      have_ += static_cast<std::size_t>(r);
      took += static_cast<std::size_t>(r);
      if (std::exchange(first, false) && static_cast<std::size_t>(r) < kShortRead) break;
    }
    if (ended) {
      hand_on();
      finish();
      return;
    }
    // A flood's turns come one after another, each a few reads of 4 KiB: a turn's piece of
    // at least kShortRead that comes within kHoldFor of the previous piece waits for the
    // next turns until kHoldFor has passed since then, or until it is whole. A burst's
    // first piece and a short one go at once.
    const auto due = handed_at_ + kHoldFor;
    if (have_ == buf_.size() || have_ < kShortRead || took < kShortRead || Clock::now() >= due) {
      hand_on();
    } else if (!hold_set_) {
      hold_until(due);
    }
    read_next();
  }

  // The time of a held piece is up: it goes on, whatever the terminal holds. When a whole
  // piece went on meanwhile, what gathered since has its own time.
  void on_hold_over() {
    hold_set_ = false;
    if (finished_ || have_ == 0) return;
    const auto due = handed_at_ + kHoldFor;
    if (have_ >= kShortRead && Clock::now() < due) {
      hold_until(due);
      return;
    }
    hand_on();
  }

  void hold_until(Clock::time_point due) {
    hold_set_ = true;
    hold_->expires_at(due);
    hold_->async_wait([self = shared_from_this()](boost::system::error_code) { self->on_hold_over(); });
  }

  void hand_on() {
    if (have_ == 0 || finished_) return;
    if (events_) events_(ssh::term::Output{std::string_view(buf_.data(), have_)});
    have_ = 0;
    handed_at_ = Clock::now();
  }

  // Lets go of every descriptor without closing it (a wait under way ends as aborted) and
  // tells the keeper. Once only.
  void finish() {
    if (finished_) return;
    finished_ = true;
    for (auto* d : {&master_, &room_, &ending_}) {
      if (!*d) continue;
      (void)(*d)->release();
      d->reset();
    }
    if (hold_set_) hold_->cancel();
    signal(sh_->out_done);
  }

  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<Shared> sh_;
  ssh::term::EventSink events_;
  std::optional<Descriptor> master_, room_, ending_;
  std::optional<asio::steady_timer> hold_;  // hands a held piece on when its time is up
  std::vector<char> buf_ = std::vector<char>(kReadTurn);
  std::size_t have_ = 0;  // gathered in buf_, not yet handed on
  Clock::time_point handed_at_{};  // when a piece was last handed on
  bool hold_set_ = false;
  bool finished_ = false;
};

void keep_terminal(std::shared_ptr<Shared> sh, std::string session_id, ssh::term::EventSink events) {
  // The reader has the output until it ends (every holder of the terminal let go of it) or
  // until the terminal is dropped.
  bool dropped = !wait_for(*sh, sh->out_done, POLLIN) && sh->dropped.load();
  std::optional<int> status;
  bool reaped = false;
  // The output has ended: the shell is leaving, unless the terminal is dropped first.
  while (!dropped && !reaped) {
    const bool exited =
        sh->pidfd >= 0 ? wait_for(*sh, sh->pidfd, POLLIN) : shell_exited(*sh, kLookAgainMs);
    if (exited) {
      int st = 0;
      pid_t r;
      do {
        r = ::waitpid(sh->pid, &st, 0);
      } while (r < 0 && errno == EINTR);
      if (r == sh->pid) status = st;
      reaped = true;
    } else if (sh->dropped.load()) {
      dropped = true;
    }
  }
  sh->close_queue();
  sh->end_waits();
  if (sh->writer.joinable()) sh->writer.join();
  // The reader sees the end at once, unless its loop is busy or stopped; it lets go of the
  // terminal before the terminal is closed (a stopped loop does when it is destroyed).
  for (;;) {
    pollfd p{sh->out_done, POLLIN, 0};
    if (::poll(&p, 1, -1) > 0) break;
  }
  // Taking the reader's word (nobody waits for it after this) is what orders everything
  // the reader did with the descriptors before the closes below, for a race detector too:
  // a poll says nothing of the kind, a read of what the reader wrote does.
  drain(sh->out_done);
  if (!reaped) status = end_for_sure(*sh);
  if (sh->master >= 0) {
    ::close(sh->master);
    sh->master = -1;
  }
  std::optional<std::uint32_t> code;
  if (status) code = WIFEXITED(*status) ? static_cast<std::uint32_t>(WEXITSTATUS(*status)) : 1u;
  QLOG_INFO(kLog, "локальная оболочка закрыта session={}", session_id);
  if (events) {
    events(ssh::term::Exit{code});
    events(ssh::term::Closed{});
  }
}

bool write_all(Shared& sh, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(sh.master, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && wait_for(sh, sh.master, POLLOUT)) continue;
    return false;
  }
  return true;
}

void write_input(std::shared_ptr<Shared> sh) {
  for (;;) {
    PtyCommand cmd;
    {
      std::unique_lock lock(sh->mu);
      sh->cv.wait(lock, [&] { return sh->closed || !sh->queue.empty(); });
      if (sh->closed) return;
      cmd = std::move(sh->queue.front());
      sh->queue.pop_front();
      sh->writing = true;
    }
    if (auto* in = std::get_if<Input>(&cmd)) {
      if (!write_all(*sh, in->bytes)) {
        sh->close_queue();
        return;
      }
    } else {
      auto& rs = std::get<Resize>(cmd);
      winsize ws{rs.rows, rs.cols, 0, 0};
      (void)::ioctl(sh->master, TIOCSWINSZ, &ws);
    }
    {
      std::lock_guard lock(sh->mu);
      sh->writing = false;
    }
  }
}

}  // namespace

std::string default_shell() {
  if (const char* s = std::getenv("SHELL"); s && executable_file(s)) return s;
  if (auto* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && executable_file(pw->pw_shell)) return pw->pw_shell;
  return "/bin/sh";
}

PtySession::PtySession(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

PtySession::~PtySession() {
  shared_->dropped.store(true);
  shared_->close_queue();
  shared_->end_waits();
}

Status PtySession::input(std::string bytes) { return shared_->push(Input{std::move(bytes)}); }

Status PtySession::resize(std::uint16_t cols, std::uint16_t rows) { return shared_->push(Resize{cols, rows}); }

Result<std::unique_ptr<PtySession>> open(std::string session_id, std::uint16_t cols, std::uint16_t rows,
                                         asio::any_io_executor reader, ssh::term::EventSink events,
                                         std::shared_ptr<util::Backlog> backlog) {
  // Everything the child needs is built before fork: only async-signal-safe calls after it.
  std::string program = default_shell();
  auto slash = program.rfind('/');
  std::string argv0 = "-" + (slash == std::string::npos ? program : program.substr(slash + 1));
  std::string home = home_folder();
  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("TERM=") || kv.starts_with("SHELL=")) continue;
    if (util::kept_to_self(kv.substr(0, kv.find('=')))) continue;
    env_store.emplace_back(kv);
  }
  env_store.push_back("TERM=xterm-256color");
  env_store.push_back("SHELL=" + program);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {argv0.data(), nullptr};

  auto sh = std::make_shared<Shared>();
  sh->ending = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (sh->ending < 0) return fail(std::strerror(errno));
  sh->room = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (sh->room < 0) return fail(std::strerror(errno));
  sh->out_done = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (sh->out_done < 0) return fail(std::strerror(errno));
  sh->backlog = std::move(backlog);

  winsize ws{rows, cols, 0, 0};
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return fail(std::strerror(errno));
  if (pid == 0) {
    ::close_range(3, ~0U, 0);
    if (::chdir(home.c_str()) != 0) (void)!::chdir("/");
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  sh->master = master;
  sh->pid = pid;
  sh->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  try {
    auto output = std::make_shared<OutputReader>(std::move(reader), sh, events);
    sh->writer = std::thread(write_input, sh);
    std::thread(keep_terminal, sh, session_id, std::move(events)).detach();
    OutputReader::start(std::move(output));
  } catch (const std::system_error& e) {
    // No thread keeps the terminal: it is ended here, at once.
    sh->close_queue();
    sh->end_waits();
    if (sh->writer.joinable()) sh->writer.join();
    (void)::killpg(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(e.what());
  }
  QLOG_INFO(kLog, "локальная оболочка открыта session={}", session_id);
  return std::make_unique<PtySession>(sh);
}

}  // namespace quorl::terminals
