#pragma once
// Where the system's network tools live and how long the VPN layer waits for them. One
// record that the engine keeps and tests replace: on a machine without the tools their
// paths simply do not exist and every call says so.
#include <chrono>
#include <filesystem>
#include <functional>

namespace quorl::vpn {

struct ToolPaths {
  std::filesystem::path networksetup = "/usr/sbin/networksetup";
  std::filesystem::path scutil = "/usr/sbin/scutil";
  std::filesystem::path osascript = "/usr/bin/osascript";
  std::filesystem::path plutil = "/usr/bin/plutil";
  std::filesystem::path open = "/usr/bin/open";
  // The system's network preferences, read (never written) through plutil.
  std::filesystem::path preferences = "/Library/Preferences/SystemConfiguration/preferences.plist";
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

}  // namespace quorl::vpn
