// The VPN layer's tool runs: a tool past its limit is killed with whatever it started, and
// a tool that cannot start names itself and the cause.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "vpn/tools.hpp"

namespace quorl::vpn {
namespace {

using namespace std::chrono_literals;

char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Gone, or a zombie waiting for the system's first process (a reparented helper).
bool ended_within(pid_t pid, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const char state = state_of(pid);
    if (state == 0 || state == 'Z') return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Tools at paths of this machine, as the tests' stand-ins are.
System here(std::chrono::milliseconds limit = 120s) {
  System sys;
  sys.tools.usable = true;
  sys.tool_limit = limit;
  return sys;
}

TEST(RunTool, PastItsLimitTheToolAndItsHelpersAreKilled) {
  // The helper keeps no stream of the tool's, so only the group reaches it.
  auto ran = run(here(400ms), "/bin/sh",
                 {"-c", "/bin/sleep 30 </dev/null >/dev/null 2>&1 & echo $!; echo $$; exec /bin/sleep 30"});
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->end, process::Outcome::End::TimedOut);
  EXPECT_FALSE(ran->succeeded());
  std::istringstream pids(ran->out);
  pid_t helper = 0, tool = 0;
  pids >> helper >> tool;
  ASSERT_GT(helper, 0) << ran->out;
  ASSERT_GT(tool, 0) << ran->out;
  EXPECT_EQ(state_of(tool), 0) << "the tool is reaped before the call returns";
  EXPECT_TRUE(ended_within(helper, 15s)) << "helper left running: " << state_of(helper);
}

TEST(RunTool, AToolThatCannotStartNamesTheCause) {
  auto ran = run(here(), "/nonexistent/tool", {});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), "/nonexistent/tool: нет такого файла или каталога");
}

}  // namespace
}  // namespace quorl::vpn
