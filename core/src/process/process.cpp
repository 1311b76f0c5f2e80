#include "process/await.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <exception>
#include <string_view>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <tuple>
#include <system_error>
#include <thread>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "task/deadline.hpp"
#include "util/fd.hpp"
#include "util/system_text.hpp"

extern char** environ;

namespace quorl::process {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

std::string system_text(int err) { return util::errno_text(err); }

Status make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_text(errno));
#else
  if (::pipe(fds) != 0) return fail(system_text(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return {};
}

// The note the watcher sends once the child has exited travels over a socket pair, so a
// send after the waiting side has gone fails quietly instead of raising SIGPIPE.
Status make_note_pair(Fd& read_end, Fd& write_end) {
  int fds[2];
#if defined(__linux__)
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return fail(system_text(errno));
#else
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return fail(system_text(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  int on = 1;
  ::setsockopt(fds[1], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  read_end = Fd(fds[0]);
  write_end = Fd(fds[1]);
  return {};
}

void send_note(int fd) {
  const char byte = 1;
#if defined(MSG_NOSIGNAL)
  (void)::send(fd, &byte, 1, MSG_NOSIGNAL);
#else
  (void)::send(fd, &byte, 1, 0);
#endif
}

// One running child, shared by the waiting coroutine and the watcher thread. The child
// leads a process group of its own, so whatever it starts can be ended with it. The
// watcher waits for the exit without reaping and tells the waiting side; the child is
// reaped only once the waiting side has let go of it (`release`). Until then the exited
// child holds its pid, and with it the group's id, so a kill of the group can never reach
// a process that took over the number.
struct Watch {
  std::mutex lock;
  std::condition_variable released_cv;
  std::condition_variable reaped_cv;
  pid_t pid = -1;
  bool exited = false;
  bool released = false;
  bool reaped = false;
  Outcome::End end = Outcome::End::Exited;
  int code = 0;

  // The waiting side is done with the child; `kill` ends its whole group first.
  void release(bool kill) {
    {
      std::lock_guard guard(lock);
      if (released) return;
      released = true;
      if (kill && !reaped) {
        ::kill(-pid, SIGKILL);
        // Also by its own id, in case it moved to another group: it is not left running.
        ::kill(pid, SIGKILL);
      }
    }
    released_cv.notify_all();
  }

  // The watcher's part, once the child has exited: wait for the release, then reap.
  void reap_when_released() {
    std::unique_lock guard(lock);
    released_cv.wait(guard, [this] { return released; });
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    reaped = true;
    reaped_cv.notify_all();
  }

  // For a caller that returns only once its child is gone.
  void wait_reaped() {
    std::unique_lock guard(lock);
    reaped_cv.wait(guard, [this] { return reaped; });
  }

  void exited_with(const siginfo_t& info, bool known) {
    std::lock_guard guard(lock);
    exited = true;
    if (!known) {
      // Someone else reaped it (SIGCHLD ignored): its end is unknown, so not a success.
      end = Outcome::End::Exited;
      code = 255;
    } else if (info.si_code == CLD_EXITED) {
      end = Outcome::End::Exited;
      code = info.si_status;
    } else {
      end = Outcome::End::Signalled;
      code = info.si_status;
    }
  }

  std::tuple<bool, Outcome::End, int> state() {
    std::lock_guard guard(lock);
    return {exited, end, code};
  }
};

void watch(std::shared_ptr<Watch> w, int note_fd) {
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(w->pid), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  w->exited_with(info, r == 0 && info.si_pid == w->pid);
  send_note(note_fd);
  ::close(note_fd);
  w->reap_when_released();
}

// Signals that a program usually ignores or handles are back to their defaults in the
// child, and none is blocked: what we set up for ourselves is not the child's business.
void reset_signals(posix_spawnattr_t& attr) {
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
#if defined(__APPLE__)
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attr, flags);
}

std::vector<std::string> child_environment(const std::optional<std::string>& path_env) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (path_env && entry.starts_with("PATH=")) continue;
    out.emplace_back(entry);
  }
  if (path_env) out.push_back("PATH=" + *path_env);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

struct Started {
  std::shared_ptr<Watch> watch;
  Fd note;  // readable once the child has exited
  Fd in;    // our end of its standard input, when it is given bytes
  Fd out;
  Fd err;
};

Result<Started> start(const Spec& spec) {
  const std::string program = spec.program.string();
  if (!spec.program.is_absolute()) return fail("программа задана не полным путём");
  if (program.find('\0') != std::string::npos) return fail("в аргументе нулевой байт");
  for (const auto& a : spec.args)
    if (a.find('\0') != std::string::npos) return fail("в аргументе нулевой байт");
  if (spec.path_env && spec.path_env->find('\0') != std::string::npos) return fail("в аргументе нулевой байт");

  Started s;
  Fd in_r, out_w, err_w, note_w;
  if (spec.input) {
    // A child that exits without reading all its input must not take this process with it.
    static const bool pipe_ignored = [] {
      ::signal(SIGPIPE, SIG_IGN);
      return true;
    }();
    (void)pipe_ignored;
    QTRY(make_pipe(in_r, s.in));
  }
  if (spec.capture) {
    QTRY(make_pipe(s.out, out_w));
    QTRY(make_pipe(s.err, err_w));
  }
  QTRY(make_note_pair(s.note, note_w));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.input)
    posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (spec.capture) {
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Whatever else is open here (descriptors of other areas made without close-on-exec)
  // stays ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  reset_signals(attr);
  // A group of its own, led by the child: what it starts stays in it unless it leaves.
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> argv_texts;
  argv_texts.reserve(spec.args.size() + 1);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  auto env_texts = child_environment(spec.path_env);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(system_text(rc));

  s.watch = std::make_shared<Watch>();
  s.watch->pid = pid;
  try {
    std::thread(watch, s.watch, note_w.get()).detach();
    note_w.release();  // the watcher closes it
  } catch (...) {
    // No thread to wait for it: the child's group is stopped and reaped here and now.
    ::kill(-pid, SIGKILL);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    s.watch->exited_with(siginfo_t{}, false);
    s.watch->released = s.watch->reaped = true;
    send_note(note_w.get());
  }
  return s;
}

// Set once a captured stream passes its mark; both streams' readers may set it, each on
// whatever thread runs it.
struct Overflow {
  std::shared_ptr<Watch> watch;
  std::size_t limit;
  std::atomic<bool> seen{false};

  // The child and its group are ended at once: the streams then close and the wait ends
  // without waiting for the limit.
  void trip() {
    if (!seen.exchange(true)) watch->release(true);
  }
};

// Reads a stream to its end (or until the wait is cancelled); nothing when not captured.
// Past the mark the rest is read and dropped, so the child never blocks on a full pipe
// while its group is being ended.
asio::awaitable<void> drain(std::optional<asio::posix::stream_descriptor>& stream, std::string& out,
                            Overflow& overflow) {
  if (!stream) co_return;
  std::array<char, 16384> buffer;
  for (;;) {
    auto [ec, n] = co_await stream->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (out.size() + n <= overflow.limit) {
      out.append(buffer.data(), n);
    } else {
      out.append(buffer.data(), overflow.limit - out.size());
      overflow.trip();
    }
    if (ec) co_return;
  }
}

asio::awaitable<void> wait_note(asio::posix::stream_descriptor& note) {
  char byte;
  (void)co_await note.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
}

// Writes the input and closes it, then holds until the rest of the wait is over: the wait
// never depends on the input being taken (a child may exit without reading it all, and
// something it started may hold the stream and never read).
asio::awaitable<void> feed(std::optional<asio::posix::stream_descriptor>& stream, std::string_view data) {
  if (stream) {
    if (!data.empty())
      (void)co_await asio::async_write(*stream, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    stream->close(ignored);
  }
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  (void)co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Both streams to their end and the child exited, its input fed meanwhile.
asio::awaitable<void> collect(std::optional<asio::posix::stream_descriptor>& out, std::string& out_text,
                              std::optional<asio::posix::stream_descriptor>& err, std::string& err_text,
                              std::optional<asio::posix::stream_descriptor>& in, std::string_view input,
                              asio::posix::stream_descriptor& note, Overflow& overflow) {
  auto all = (drain(out, out_text, overflow) && drain(err, err_text, overflow) && wait_note(note)) || feed(in, input);
  (void)co_await std::move(all);
}

// Lets go of the child however the wait ends, also when the coroutine is destroyed
// without resuming: a child left unreleased would never be reaped.
struct Release {
  std::shared_ptr<Watch> watch;
  bool kill = false;
  ~Release() { watch->release(kill); }
};

// The wait of both forms, for a started child.
asio::awaitable<Outcome> wait(Started started, const Spec& spec) {
  auto ex = co_await asio::this_coro::executor;
  Release release{started.watch, spec.overrun == Spec::Overrun::Kill};

  asio::posix::stream_descriptor note(ex, started.note.release());
  std::optional<asio::posix::stream_descriptor> in, out, err;
  Outcome outcome;
  if (started.in.get() >= 0) in.emplace(ex, started.in.release());
  if (started.out.get() >= 0) out.emplace(ex, started.out.release());
  if (started.err.get() >= 0) err.emplace(ex, started.err.release());

  // A cancelled caller ends the wait as the limit does.
  const std::string_view input = spec.input ? std::string_view(*spec.input) : std::string_view();
  Overflow overflow{started.watch, spec.output_limit};
  auto waiting =
      task::with_deadline(collect(out, outcome.out, err, outcome.err, in, input, note, overflow), spec.limit);
  const bool in_time = co_await std::move(waiting);
  if (overflow.seen.load()) {
    // Ended at the mark (the group is already killed); the watcher reaps the child.
    outcome.end = Outcome::End::TooLarge;
    co_return outcome;
  }
  const auto [exited, end, code] = release.watch->state();
  if (in_time && exited) {
    // It ended and its streams with it: what it left behind in its group is its own,
    // unless the caller asked for that to end too (the exited child, not yet reaped,
    // still holds the group's id, so the kill reaches no stranger).
    release.kill = spec.leftovers == Spec::Leftovers::End;
    outcome.end = end;
    outcome.code = code;
    co_return outcome;
  }
  // Over the limit (or the caller went away): the whole group is killed (or left to
  // finish), our ends of the streams close as this returns, and the watcher reaps the
  // child whenever it ends.
  outcome.end = Outcome::End::TimedOut;
  co_return outcome;
}

}  // namespace

asio::awaitable<Result<Outcome>> run(Spec spec) {
  auto started = start(spec);
  QCO_CHECK(started);
  co_return co_await wait(std::move(*started), spec);
}

Result<Outcome> run_blocking(Spec spec) {
  auto started = start(spec);
  if (!started) return std::unexpected(std::move(started).error());
  const auto watch = started->watch;
  // A loop of its own on this thread: the same wait as a coroutine's, nothing shared.
  asio::io_context io;
  std::optional<Outcome> outcome;
  std::exception_ptr failure;
  asio::co_spawn(io, wait(std::move(*started), spec), [&](std::exception_ptr e, Outcome o) {
    if (e)
      failure = e;
    else
      outcome.emplace(std::move(o));
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  if (spec.overrun == Spec::Overrun::Kill) watch->wait_reaped();
  return std::move(*outcome);
}

}  // namespace quorl::process
