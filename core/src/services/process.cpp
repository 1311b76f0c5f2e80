#include "services/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <tuple>
#include <system_error>
#include <thread>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "task/deadline.hpp"
#include "util/fd.hpp"
#include "util/system_text.hpp"

extern char** environ;

namespace quorl::services {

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

// The note the watcher sends once the child is reaped travels over a socket pair, so a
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
  pid_t pid = -1;
  bool exited = false;
  bool released = false;
  bool reaped = false;
  ProcessOutcome::End end = ProcessOutcome::End::Exited;
  int code = 0;

  // The waiting side is done with the child; `kill` ends its whole group first.
  void release(bool kill) {
    {
      std::lock_guard guard(lock);
      if (released) return;
      released = true;
      if (kill && !reaped) ::kill(-pid, SIGKILL);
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
  }

  void exited_with(const siginfo_t& info, bool known) {
    std::lock_guard guard(lock);
    exited = true;
    if (!known) {
      // Someone else reaped it (SIGCHLD ignored): its end is unknown, so not a success.
      end = ProcessOutcome::End::Exited;
      code = 255;
    } else if (info.si_code == CLD_EXITED) {
      end = ProcessOutcome::End::Exited;
      code = info.si_status;
    } else {
      end = ProcessOutcome::End::Signalled;
      code = info.si_status;
    }
  }

  std::tuple<bool, ProcessOutcome::End, int> state() {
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
  Fd note;  // readable once the child is reaped
  Fd out;
  Fd err;
};

Result<Started> start(const ProcessSpec& spec) {
  const std::string program = spec.program.string();
  if (!spec.program.is_absolute()) return fail("программа задана не полным путём");
  if (program.find('\0') != std::string::npos) return fail("в аргументе нулевой байт");
  for (const auto& a : spec.args)
    if (a.find('\0') != std::string::npos) return fail("в аргументе нулевой байт");
  if (spec.path_env && spec.path_env->find('\0') != std::string::npos) return fail("в аргументе нулевой байт");

  Started s;
  Fd out_w, err_w, note_w;
  if (spec.capture) {
    QTRY(make_pipe(s.out, out_w));
    QTRY(make_pipe(s.err, err_w));
  }
  QTRY(make_note_pair(s.note, note_w));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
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

// Reads a stream to its end (or until the wait is cancelled).
asio::awaitable<void> drain(asio::posix::stream_descriptor& stream, std::string& out) {
  std::array<char, 16384> buffer;
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    out.append(buffer.data(), n);
    if (ec) co_return;
  }
}

asio::awaitable<void> wait_note(asio::posix::stream_descriptor& note) {
  char byte;
  (void)co_await note.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
}

// Both streams to their end and the child reaped.
asio::awaitable<void> collect(asio::posix::stream_descriptor& out, std::string& out_text,
                              asio::posix::stream_descriptor& err, std::string& err_text,
                              asio::posix::stream_descriptor& note) {
  auto all = drain(out, out_text) && drain(err, err_text) && wait_note(note);
  co_await std::move(all);
}

// Lets go of the child however the wait ends, also when the coroutine is destroyed
// without resuming: a child left unreleased would never be reaped.
struct Release {
  std::shared_ptr<Watch> watch;
  bool kill = false;
  ~Release() { watch->release(kill); }
};

}  // namespace

asio::awaitable<Result<ProcessOutcome>> run_process(ProcessSpec spec) {
  auto started = start(spec);
  if (!started) co_return std::unexpected(std::move(started).error());
  auto ex = co_await asio::this_coro::executor;
  Release release{started->watch, spec.overrun == ProcessSpec::Overrun::Kill};

  asio::posix::stream_descriptor note(ex, started->note.release());
  std::optional<asio::posix::stream_descriptor> out, err;
  ProcessOutcome outcome;
  if (spec.capture) {
    out.emplace(ex, started->out.release());
    err.emplace(ex, started->err.release());
  }

  // A cancelled caller ends the wait as the limit does.
  auto waiting = task::with_deadline(spec.capture ? collect(*out, outcome.out, *err, outcome.err, note) : wait_note(note),
                                     spec.limit);
  const bool in_time = co_await std::move(waiting);
  const auto [exited, end, code] = release.watch->state();
  if (in_time && exited) {
    // It ended and its streams with it: what it left behind in its group is its own.
    release.kill = false;
    outcome.end = end;
    outcome.code = code;
    co_return outcome;
  }
  // Over the limit (or the caller went away): the whole group is killed (or left to
  // finish), our ends of the streams close as this returns, and the watcher reaps the
  // child whenever it ends.
  outcome.end = ProcessOutcome::End::TimedOut;
  co_return outcome;
}

}  // namespace quorl::services
