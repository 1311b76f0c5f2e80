#pragma once
// The one way the system runs another program: by absolute path, with separate arguments
// and no shell, standard input from the null device or from the caller's bytes, standard
// output and error captured or sent to the null device, no descriptor of ours inherited
// beyond those three, and a time limit on waiting. Each child leads a process group of
// its own, so a child killed at its limit takes whatever it started with it. Every child
// is reaped, also one that outlives its limit and is left running: a watcher thread of its
// own waits for it, so no child stays a zombie.
//
// Two ways to wait, one runner: `run` (process/await.hpp) on the caller's executor, and
// `run_blocking` here for code that already runs on a blocking thread.
//
//   process::Spec spec{.program = "/usr/local/bin/tool", .args = {"--version"}};
//   spec.limit = std::chrono::seconds(5);
//   auto ran = process::run_blocking(std::move(spec));
//   if (ran && ran->succeeded()) ...
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace quorl::process {

struct Spec {
  // Absolute path of the program; it is also the child's argv[0].
  std::filesystem::path program;
  // The arguments after argv[0]. None may hold a NUL byte.
  std::vector<std::string> args;
  // Replaces PATH in the environment the child inherits; none leaves it as inherited.
  std::optional<std::string> path_env;
  // Bytes for standard input, which closes after them; none gives the null device. Secrets
  // go here rather than into an argument another user of the machine could read.
  std::optional<std::string> input;
  // Capture standard output and error; otherwise both go to the null device.
  bool capture = false;
  // The most either captured stream may hold. A child that writes more is ended with its
  // group as soon as it passes the mark (End::TooLarge), so a runaway tool cannot fill
  // this process's memory; what it wrote past the mark is read and dropped.
  std::size_t output_limit = std::size_t{16} << 20;
  // How long to wait for the exit (and, when capturing, for both streams to end).
  std::chrono::milliseconds limit{std::chrono::seconds(20)};
  // What happens to a child still running when the limit passes or the waiting caller is
  // cancelled: killed (SIGKILL) with its whole process group, or left to finish by itself
  // with the group. Reaped either way.
  enum class Overrun { Kill, Leave } overrun = Overrun::Kill;
  // What the child started and left behind when it exited in time (in its group): left to
  // run, or ended with the group before the child is reaped. A tool asked a question has
  // no business leaving helpers behind once it answered.
  enum class Leftovers { Leave, End } leftovers = Leftovers::Leave;
};

struct Outcome {
  // TooLarge: a captured stream passed `output_limit`; `out` and `err` hold what came
  // before the mark.
  enum class End { Exited, Signalled, TimedOut, TooLarge } end = End::Exited;
  int code = 0;     // the exit status (Exited) or the signal number (Signalled)
  std::string out;  // captured standard output, raw bytes
  std::string err;  // captured standard error, raw bytes

  bool succeeded() const { return end == End::Exited && code == 0; }
};

// The runner's errors: the failure to start, as the system's cause ("нет такого файла или
// каталога"), or one of its own refusals: "программа задана не полным путём", "в аргументе
// нулевой байт". A time-out is an outcome, not an error.

// Starts the program and blocks the calling thread until it has ended, or its limit has
// passed and (Overrun::Kill) its group is killed; a killed child is reaped before this
// returns.
Result<Outcome> run_blocking(Spec spec);

}  // namespace quorl::process
