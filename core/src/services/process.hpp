#pragma once
// The one way the system runs another program: by absolute path, with separate arguments
// and no shell, standard input from the null device, standard output and error captured
// or sent to the null device, no descriptor of ours inherited beyond those three, and a
// time limit on waiting. Each child leads a process group of its own, so a child killed
// at its limit takes whatever it started with it. Every child is reaped, also one that
// outlives its limit and is left running: a watcher thread of its own waits for it, so no
// child stays a zombie.
//
//   services::ProcessSpec spec{.program = "/usr/local/bin/tool", .args = {"--version"}};
//   spec.limit = std::chrono::seconds(5);
//   auto ran = co_await services::run_process(std::move(spec));
//   if (ran && ran->succeeded()) ...
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"

namespace quorl::services {

struct ProcessSpec {
  // Absolute path of the program; it is also the child's argv[0].
  std::filesystem::path program;
  // The arguments after argv[0]. None may hold a NUL byte.
  std::vector<std::string> args;
  // Replaces PATH in the environment the child inherits; none leaves it as inherited.
  std::optional<std::string> path_env;
  // Capture standard output and error whole; otherwise both go to the null device.
  bool capture = false;
  // How long to wait for the exit (and, when capturing, for both streams to end).
  std::chrono::milliseconds limit{std::chrono::seconds(20)};
  // What happens to a child still running when the limit passes or the waiting caller is
  // cancelled: killed (SIGKILL) with its whole process group, or left to finish by itself
  // with the group. Reaped either way.
  enum class Overrun { Kill, Leave } overrun = Overrun::Kill;
};

struct ProcessOutcome {
  enum class End { Exited, Signalled, TimedOut } end = End::Exited;
  int code = 0;     // the exit status (Exited) or the signal number (Signalled)
  std::string out;  // captured standard output, raw bytes
  std::string err;  // captured standard error, raw bytes

  bool succeeded() const { return end == End::Exited && code == 0; }
};

// Starts the program and waits for it on the caller's executor without blocking it. The
// error is the failure to start, as the system's cause ("нет такого файла или каталога"), or
// one of the runner's own refusals: "программа задана не полным путём", "в аргументе
// нулевой байт". A time-out is an outcome, not an error.
boost::asio::awaitable<Result<ProcessOutcome>> run_process(ProcessSpec spec);

}  // namespace quorl::services
