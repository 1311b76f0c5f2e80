#include "vpn/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#include <cstring>

#include <fmt/format.h>

#include "util/fd.hpp"
#include "util/system_text.hpp"

namespace quorl::vpn {

namespace {

bool make_pipe(Fd& r, Fd& w) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  r = Fd(fds[0]);
  w = Fd(fds[1]);
  return true;
}

Error start_error(const std::filesystem::path& tool, int code) {
  return Error(fmt::format("{}: {}", tool.string(), util::errno_text(code)));
}

// In the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void child(int in, int out, int err, int report, const char* path, char* const* argv) {
  // A group of its own, so a tool killed at its limit takes whatever it started with it.
  (void)::setpgid(0, 0);
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
    int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  }
  // Every other inherited descriptor goes; the report pipe is close-on-exec already.
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, static_cast<unsigned>(report) - 1U, 0U) != 0 ||
      ::syscall(SYS_close_range, static_cast<unsigned>(report) + 1U, ~0U, 0U) != 0)
#endif
  {
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd)
      if (fd != report) ::close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, environ);
  int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

Result<Ran> run_tool(const std::filesystem::path& tool, const std::vector<std::string>& args, std::string_view input,
                     std::chrono::milliseconds limit) {
  if (!tool.is_absolute()) return std::unexpected(Error(fmt::format("{}: путь к программе не полный", tool.string())));
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos)
      return std::unexpected(Error(fmt::format("{}: в аргументе нулевой байт", tool.string())));

  // A tool that exits before reading its input must not take the process with it.
  static const bool pipe_ignored = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)pipe_ignored;

  const std::string path = tool.string();
  std::vector<std::string> store;
  store.reserve(args.size() + 1);
  store.push_back(path);
  for (const auto& a : args) store.push_back(a);
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);

  Fd in_r, in_w, out_r, out_w, err_r, err_w, rep_r, rep_w;
  if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) || !make_pipe(rep_r, rep_w))
    return std::unexpected(start_error(tool, errno));

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(start_error(tool, errno));
  if (pid == 0) child(in_r.get(), out_w.get(), err_w.get(), rep_w.get(), path.c_str(), argv.data());
  // Also from this side, so the group exists before any kill of it whichever runs first
  // (after the child's exec this fails harmlessly: it did it itself).
  (void)::setpgid(pid, pid);
  // The child is not reaped before the end of this call, so its pid, and the group's id
  // with it, cannot pass to another process while the group may be killed.
  auto kill_group = [pid] { ::kill(-pid, SIGKILL); };

  in_r.reset();
  out_w.reset();
  err_w.reset();
  rep_w.reset();

  // exec either succeeded (the report pipe closes empty) or told us why it did not.
  int code = 0;
  ssize_t got;
  do got = ::read(rep_r.get(), &code, sizeof code);
  while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof code)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return std::unexpected(start_error(tool, code));
  }

  Ran ran;
  ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);
  std::size_t sent = 0;
  if (input.empty()) in_w.reset();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out_r.get() >= 0 || err_r.get() >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ran.timed_out = true;
      kill_group();
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    Fd* owners[3];
    short wants[3] = {POLLIN, POLLIN, POLLOUT};
    Fd* all[3] = {&out_r, &err_r, &in_w};
    for (int i = 0; i < 3; ++i) {
      if (all[i]->get() < 0) continue;
      fds[n] = pollfd{all[i]->get(), wants[i], 0};
      owners[n++] = all[i];
    }
    const int r = ::poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) {
      // Nothing more can be read from it: it is not waited for without an end.
      kill_group();
      break;
    }
    for (nfds_t i = 0; i < n && r > 0; ++i) {
      if (!fds[i].revents) continue;
      if (owners[i] == &in_w) {
        const ssize_t w = ::write(in_w.get(), input.data() + sent, input.size() - sent);
        if (w > 0) sent += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) in_w.reset();
        continue;
      }
      char buf[8192];
      const ssize_t k = ::read(owners[i]->get(), buf, sizeof buf);
      if (k > 0) {
        (owners[i] == &out_r ? ran.out : ran.err).append(buf, static_cast<std::size_t>(k));
      } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->reset();
      }
    }
  }
  in_w.reset();
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  ran.status = (!ran.timed_out && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
  return ran;
}

}  // namespace quorl::vpn
