#pragma once
// Running one outside tool and collecting what it said: the VPN and system-proxy layer's
// own small runner, beside the shared one (services/process.hpp) because that one cannot
// serve here: it gives the child the null device as standard input, while secrets reach
// these tools only on their input (never in an argument another user could read), and it
// is a coroutine on an executor, while these callers block on the engine's blocking pool.
//
// The tool is named by absolute path (no PATH search, no shell), its arguments may not
// hold a NUL, every descriptor but the three standard ones is closed in the child, both
// outputs are captured, standard input carries `input` (then closes), and the child leads
// a process group of its own that is killed after `limit`; the child is always reaped.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace quorl::vpn {

struct Ran {
  int status = -1;     // exit status; -1 when it ended by a signal (or was killed on time)
  bool timed_out = false;
  std::string out;     // raw bytes of standard output
  std::string err;     // raw bytes of standard error
  bool ok() const { return status == 0; }
};

// An error only when the tool could not be started: the system's reason, naming the
// tool ("/usr/sbin/scutil: нет такого файла или каталога"). Any exit is a Ran.
Result<Ran> run_tool(const std::filesystem::path& tool, const std::vector<std::string>& args,
                     std::string_view input = {}, std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace quorl::vpn
