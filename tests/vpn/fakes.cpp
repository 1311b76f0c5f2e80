/*
 * Generates the scripts, reads back what they recorded and hands their paths to the code under
 * test. The scripts and this class share only the folder: a counter file numbers the calls, and
 * each call leaves an argument file and an input file under that number. Replacing a script's body
 * keeps the counter and earlier records, so a test can change a tool's behaviour midway and still
 * see the whole sequence.
 */
#include "fakes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quorl::vpn::testing {

namespace fs = std::filesystem;

namespace {

// Has to cover every program that paths() names, or that path would lead to no script.
constexpr const char* kTools[] = {"networksetup", "scutil", "osascript", "plutil", "open"};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The folder must exist before on() writes into it. mkdtemp fills in the name in place, hence the
// writable array.
FakeTools::FakeTools()
    : sleeps_(std::make_shared<std::vector<std::chrono::milliseconds>>()),
      clock_(std::make_shared<std::chrono::steady_clock::time_point>()) {
  char tmpl[] = "/tmp/quorl-fake-tools-XXXXXX";
  dir_ = ::mkdtemp(tmpl);
  fs::create_directories(dir_ / "calls");
  for (const char* t : kTools) on(t, "");
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
FakeTools::~FakeTools() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Arguments are stored NUL-terminated, so spaces, newlines and empty strings survive. Standard
// input is drained before the body runs; a body that needs it must read "$f.in".
void FakeTools::write_tool(const fs::path& path, std::string_view name, std::string_view body) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "#!/bin/sh\n"
      << "D='" << dir_.string() << "'\n"
      << "n=$(cat \"$D/n\" 2>/dev/null || echo 0); n=$((n+1)); echo \"$n\" > \"$D/n\"\n"
      << "f=\"$D/calls/$(printf %04d \"$n\")\"\n"
      << "printf '%s\\0' '" << name << "' \"$@\" > \"$f.args\"\n"
      << "cat > \"$f.in\"\n"
      << body << "\n";
  // Closing flushes the text and releases the file; a script still open for writing can be refused
  // execution as busy.
  out.close();
  ::chmod(path.c_str(), 0755);
}

void FakeTools::on(std::string_view tool, std::string_view body) { write_tool(dir_ / tool, tool, body); }

void FakeTools::file(std::string_view name, std::string_view content) const {
  std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
  out << content;
}

std::vector<ToolCall> FakeTools::calls() const {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir_ / "calls"))
    if (e.path().extension() == ".args") files.push_back(e.path());
  // Numbers are zero-padded to four digits, so name order is call order up to 9999.
  std::sort(files.begin(), files.end());
  std::vector<ToolCall> out;
  for (const auto& p : files) {
    const std::string raw = slurp(p);
    std::vector<std::string> parts;
    std::size_t at = 0;
    // Each part ends in NUL, the last included. For "scutil\0--nc\0" the ends are found at 6 and
    // 11, and the position then reaches 12, the size, which ends the loop.
    while (at < raw.size()) {
      const auto z = raw.find('\0', at);
      parts.push_back(raw.substr(at, z - at));
      at = z + 1;
    }
    ToolCall c;
    c.tool = parts.empty() ? "" : parts.front();
    c.args.assign(parts.begin() + (parts.empty() ? 0 : 1), parts.end());
    auto in = p;
    in.replace_extension(".in");
    c.input = slurp(in);
    out.push_back(std::move(c));
  }
  return out;
}

// Indexes into the result count this tool's calls alone.
std::vector<ToolCall> FakeTools::calls_of(std::string_view tool) const {
  std::vector<ToolCall> out;
  for (auto& c : calls())
    if (c.tool == tool) out.push_back(std::move(c));
  return out;
}

ToolPaths FakeTools::paths() const {
  ToolPaths p;
  p.networksetup = dir_ / "networksetup";
  p.scutil = dir_ / "scutil";
  p.osascript = dir_ / "osascript";
  p.plutil = dir_ / "plutil";
  p.open = dir_ / "open";
  p.preferences = dir_ / "preferences.plist";
  p.usable = true;
  return p;
}

// The lambdas hold the shared pointers, not this object, so every System made here advances one
// clock and sleeps() sees all their waits.
System FakeTools::system() {
  System s;
  s.tools = paths();
  s.tool_limit = std::chrono::seconds(20);
  auto sleeps = sleeps_;
  auto clock = clock_;
  s.sleep = [sleeps, clock](std::chrono::milliseconds d) {
    sleeps->push_back(d);
    *clock += d;
  };
  s.now = [clock] { return *clock; };
  return s;
}

// In the raw string \n stays two characters for the shell's printf to expand. Options without a
// branch print nothing and succeed.
std::string networksetup_machine() {
  return R"(case "$1" in
  -listallnetworkservices) printf 'An asterisk (*) denotes that a network service is disabled.\nWi-Fi\nEthernet\n*Bluetooth PAN\n' ;;
  -getwebproxy) printf 'Enabled: Yes\nServer: 10.0.0.2\nPort: 8080\nAuthenticated Proxy Enabled: 1\n' ;;
  -getsecurewebproxy) printf 'Enabled: No\nServer: \nPort: 0\nAuthenticated Proxy Enabled: 0\n' ;;
  -getsocksfirewallproxy) printf 'Enabled: No\nServer: \nPort: 0\nAuthenticated Proxy Enabled: 0\n' ;;
  -getproxybypassdomains) printf '*.local\n169.254/16\n' ;;
esac)";
}

}  // namespace quorl::vpn::testing
