/*
 * Runs the user's local shell on a pseudo-terminal and serves it with two detached threads. `open`
 * forks the shell and gives both threads and the session object shared ownership of one state;
 * input and resizes are queued there for the writer, while the reader passes output to the event
 * sink. When output ends, the reader collects the exit status, closes the queue to stop the
 * writer, and reports Exit and then Closed. Dropping the session sends SIGHUP and closes the queue
 * without waiting for either thread, so events can still arrive afterwards.
 */
#include "ssh/pty.hpp"

#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "util/log.hpp"

extern char** environ;

namespace quorl::pty {

namespace {
constexpr std::size_t kReadBuffer = 16384;
constexpr const char* kLog = "quorl_core::pty";

struct Input {
  std::string bytes;
};
struct Resize {
  std::uint16_t cols;
  std::uint16_t rows;
};
using PtyCommand = std::variant<Input, Resize>;

// Follows symlinks, and wants a regular file because directories can carry the execute bit too.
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

struct Shared {
  // The command queue (the writer's channel).
  std::mutex mu;
  std::condition_variable cv;
  std::deque<PtyCommand> queue;
  bool closed = false;  // no more commands: the session was dropped, a write failed or the shell exited

  // The child: signalled only through its pidfd (or, without one, only while not reaped).
  std::mutex child_mu;
  pid_t pid = -1;
  int pidfd = -1;
  bool reaped = false;

  int master = -1;

  // Runs when the last holder lets go, session object or thread, so neither thread has the master
  // closed, or its number reused, during a read or write.
  ~Shared() {
    if (master >= 0) ::close(master);
    if (pidfd >= 0) ::close(pidfd);
  }

  void close_queue() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    cv.notify_all();
  }

  Status push(PtyCommand c) {
    {
      std::lock_guard lock(mu);
      if (closed) return fail("оболочка уже закрыта");
      queue.push_back(std::move(c));
    }
    cv.notify_one();
    return {};
  }

  void hang_up() {
    std::lock_guard lock(child_mu);
    if (reaped) return;
    if (pidfd >= 0)
      (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGHUP, nullptr, 0);
    else if (pid > 0)
      (void)::kill(pid, SIGHUP);
  }
};

namespace {

void reader(std::shared_ptr<Shared> sh, std::string session_id, term::EventSink events) {
  std::vector<char> buf(kReadBuffer);
  for (;;) {
    ssize_t n = ::read(sh->master, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output: EIO once the shell and its children let go
    if (events) events(term::Output{std::string(buf.data(), static_cast<std::size_t>(n))});
  }
  std::optional<std::uint32_t> code;
  int status = 0;
  pid_t r;
  do {
    // Blocks until the shell itself exits, which can be later than the end of its output.
    r = ::waitpid(sh->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  {
    std::lock_guard lock(sh->child_mu);
    sh->reaped = true;
  }
  // A shell ended by a signal counts as code 1; `code` stays empty if waitpid failed.
  if (r == sh->pid) code = WIFEXITED(status) ? static_cast<std::uint32_t>(WEXITSTATUS(status)) : 1u;
  sh->close_queue();
  QLOG_INFO(kLog, "локальная оболочка закрыта session={}", session_id);
  if (events) {
    events(term::Exit{code});
    events(term::Closed{});
  }
}

void writer(std::shared_ptr<Shared> sh) {
  for (;;) {
    PtyCommand cmd;
    {
      std::unique_lock lock(sh->mu);
      sh->cv.wait(lock, [&] { return sh->closed || !sh->queue.empty(); });
      // Closing wins over the backlog: whatever is still queued then is dropped, not written.
      if (sh->queue.empty()) return;
      if (sh->closed) return;
      cmd = std::move(sh->queue.front());
      sh->queue.pop_front();
    }
    if (auto* in = std::get_if<Input>(&cmd)) {
      std::size_t off = 0;
      while (off < in->bytes.size()) {
        // The terminal may take only part of the bytes, so `off` moves on by what was accepted. A
        // resize queued behind this input waits until all of it is in.
        ssize_t n = ::write(sh->master, in->bytes.data() + off, in->bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          sh->close_queue();
          return;
        }
        off += static_cast<std::size_t>(n);
      }
    } else {
      auto& rs = std::get<Resize>(cmd);
      // winsize puts rows before columns, the reverse of the parameters of `resize`.
      winsize ws{rs.rows, rs.cols, 0, 0};
      (void)::ioctl(sh->master, TIOCSWINSZ, &ws);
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
  shared_->hang_up();
  shared_->close_queue();
}

// Success means queued, not yet written; a write that fails later closes the queue, and calls made
// after that return the error.
Status PtySession::input(std::string bytes) { return shared_->push(Input{std::move(bytes)}); }

Status PtySession::resize(std::uint16_t cols, std::uint16_t rows) { return shared_->push(Resize{cols, rows}); }

Result<std::unique_ptr<PtySession>> open(std::string session_id, std::uint16_t cols, std::uint16_t rows,
                                         term::EventSink events) {
  // Everything the child needs is built before fork: only async-signal-safe calls after it.
  std::string program = default_shell();
  auto slash = program.rfind('/');
  // A leading dash in argv[0] makes a shell act as a login shell: /bin/bash is started as "-bash".
  std::string argv0 = "-" + (slash == std::string::npos ? program : program.substr(slash + 1));
  std::string home = home_folder();
  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    // Left out here and added below, so the child sees one value of each.
    if (kv.starts_with("TERM=") || kv.starts_with("SHELL=")) continue;
    env_store.emplace_back(kv);
  }
  env_store.push_back("TERM=xterm-256color");
  env_store.push_back("SHELL=" + program);
  std::vector<char*> envp;
  // Pointers are taken only after the last push_back, since growth of `env_store` moves its
  // strings.
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  char* argv[] = {argv0.data(), nullptr};

  winsize ws{rows, cols, 0, 0};
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return fail(std::strerror(errno));
  // The child's terminal is on descriptors 0 to 2, so everything from 3 up can be closed. If
  // execve fails, 127 reaches the reader as an ordinary exit code.
  if (pid == 0) {
    ::close_range(3, ~0U, 0);
    if (::chdir(home.c_str()) != 0) (void)!::chdir("/");
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  auto sh = std::make_shared<Shared>();
  sh->master = master;
  sh->pid = pid;
  // Gives -1 where the kernel lacks the call; hang_up then falls back to kill by pid.
  sh->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  try {
    std::thread(reader, sh, session_id, std::move(events)).detach();
    std::thread(writer, sh).detach();
  } catch (const std::system_error& e) {
    sh->hang_up();
    sh->close_queue();
    return fail(e.what());
  }
  QLOG_INFO(kLog, "локальная оболочка открыта session={}", session_id);
  return std::make_unique<PtySession>(sh);
}

}  // namespace quorl::pty
