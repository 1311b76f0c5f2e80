#pragma once
// Stand-ins for the system's network tools: shell scripts in a temporary folder that
// record each call (argument list and standard input) and then run a body the test gives.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vpn/tools.hpp"

namespace quorl::vpn::testing {

struct ToolCall {
  std::string tool;               // networksetup, scutil, osascript, plutil, open
  std::vector<std::string> args;  // exactly as the tool received them
  std::string input;              // what arrived on standard input
};

class FakeTools {
 public:
  FakeTools();
  ~FakeTools();
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  // Shell text the tool runs after recording its call ($1.. are its arguments, $D the
  // fakes' folder, $f the prefix of this call's record files). Default: exit 0, no output.
  void on(std::string_view tool, std::string_view body);
  // Writes a file in the fakes' folder (canned outputs the bodies cat).
  void file(std::string_view name, std::string_view content) const;
  std::vector<ToolCall> calls() const;
  std::vector<ToolCall> calls_of(std::string_view tool) const;

  const std::filesystem::path& dir() const { return dir_; }
  ToolPaths paths() const;
  // The tools here, waits counted on a fake clock instead of slept: every sleep moves
  // the clock on by its length.
  System system();
  std::vector<std::chrono::milliseconds> sleeps() const { return *sleeps_; }

  // A recording script at `path` that runs `body` (also used for tools placed elsewhere).
  void write_tool(const std::filesystem::path& path, std::string_view name, std::string_view body) const;

 private:
  std::filesystem::path dir_;
  std::shared_ptr<std::vector<std::chrono::milliseconds>> sleeps_;
  std::shared_ptr<std::chrono::steady_clock::time_point> clock_;
};

// The networksetup body of a machine with the services Wi-Fi and Ethernet, whose web proxy
// is 10.0.0.2:8080 with a login, secure web proxy off, SOCKS proxy off, bypass *.local.
std::string networksetup_machine();

}  // namespace quorl::vpn::testing
