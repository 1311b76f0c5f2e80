#pragma once
// Where the system's network tools live and how long the VPN layer waits for them. One
// record that the engine keeps and tests replace: on a machine without the tools their
// paths simply do not exist and every call says so.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "process/process.hpp"

namespace quorl::vpn {

struct ToolPaths {
  std::filesystem::path networksetup = "/usr/sbin/networksetup";
  std::filesystem::path scutil = "/usr/sbin/scutil";
  std::filesystem::path osascript = "/usr/bin/osascript";
  std::filesystem::path plutil = "/usr/bin/plutil";
  std::filesystem::path open = "/usr/bin/open";
  // The system's network preferences, read (never written) through plutil.
  std::filesystem::path preferences = "/Library/Preferences/SystemConfiguration/preferences.plist";
  // Whether the paths are the tools this layer means. Elsewhere than macOS some of these
  // paths hold other programs (/usr/bin/open on Debian opens files on the desktop), so
  // they are never run there; tests pointing at stand-ins set it.
#ifdef __APPLE__
  bool usable = true;
#else
  bool usable = false;
#endif
};

// The tools plus the waits of connecting a VPN, which tests shorten.
struct System {
  ToolPaths tools;
  std::chrono::milliseconds connect_limit{25'000};  // how long a VPN may take to come up
  std::chrono::milliseconds status_every{400};      // between two status queries
  std::chrono::milliseconds tool_limit{120'000};     // one tool run (osascript waits for a person)
  // The wait between status queries; a test may count instead of sleeping.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The monotonic clock the connect deadline is read from; a test moves it with `sleep`.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Runs one of the tools of `sys` (their time limit), both outputs captured and `input` on
// its standard input. A tool that cannot be started is the error, naming it
// ("/usr/sbin/scutil: нет такого файла или каталога"); on a system without these tools that
// is every one of them. Any exit is an outcome; past the limit the tool is killed with
// whatever it started, and reaped before this returns.
Result<process::Outcome> run(const System& sys, const std::filesystem::path& tool, const std::vector<std::string>& args,
                std::string_view input = {});

}  // namespace quorl::vpn
