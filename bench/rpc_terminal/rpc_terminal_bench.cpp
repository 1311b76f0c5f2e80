// Terminal output as the page receives it: a command that prints N MiB runs in a shell
// opened with shell.open over /rpc of the core server (in this process), and a WebSocket
// client counts the bytes decoded from shell.data until the terminal ends. In the same run
// the same command goes through the reference tools:
//   SSH terminal   against  ssh -T <same command> > /dev/null   (same sshd, key login)
//                  and, for scale, ssh -tt (a pseudo-terminal on the server, as every
//                  terminal has; it alone costs OpenSSH's client much of its rate)
//   local terminal against  script -qc <same command> /dev/null > /dev/null
// Both sides are timed from the start of the connection (shell.open, or the tool's start)
// to the end of the output, so connection set-up counts on both. The floods run in rounds
// that take turns (FLOOD_ROUNDS, default 3: ssh -T, ssh -tt, ours over SSH, script -qc, ours
// locally), so a change in the machine's load meets every side; the best round of each
// counts. Beside the rates it prints the core's CPU time per shell.data event and per MiB
// (every thread of this process but the page's), the page's own CPU per MiB, the CPU per MiB
// of the reference tool with everything it waited for (for ssh, OpenSSH's client alone; for
// script, the shell and the command as well), the process's peak resident memory during the
// flood, and the load average.
//
// Then a slow page: an endless flood (`yes`) read at a few MB/s for a few seconds, the
// peak resident memory meanwhile (the goal: at most 64 MiB, which needs the core to hold
// the shell back rather than queue its output), and how long Ctrl+C typed then takes to
// show (the time until a line typed after it comes back; the goal: within 1 s).
//
// Last, keystroke echo: one key typed into `cat` in a terminal until its echo is back, as
// the page sees it (shell.input, then the shell.data holding it), against the same through
// `ssh -tt` and `script -qc` driven on a pseudo-terminal of this program, in rounds that
// take turns (ECHO_ROUNDS, default 3); medians and 99th percentiles.
//
//   bench_rpc_terminal [mebibytes] [slow MB/s]   (default 64 and 4; the target figure is
//                                                 taken at 256)
//   ECHO_ONLY=1 bench_rpc_terminal               keystroke echo alone
//   ECHO_ROUNDS=N                                rounds of keystroke echo (0: none)
//   FLOOD_ROUNDS=N                               rounds of each flood
//   FLOODS=ssh or FLOODS=local                   that terminal's floods alone (to profile one)
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <cstring>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include "fixtures/ssh_peers.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "support/rpc_client.hpp"
#include "util/base64.hpp"
#include "support/rounds.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace quorl;

constexpr const char* kToken = "bench-token";

struct Run {
  double bytes = 0;
  double seconds = 0;
  double events = 0;  // shell.data events it took (ours only)
  double core_cpu = 0;  // seconds of CPU of every thread but the page's (ours only)
  double peak_mib = 0;  // the process's peak resident memory during the run (ours only)
  double switches = 0;  // context switches of every thread but the page's (ours only)
  double page_cpu = 0;  // seconds of CPU of the page's thread (ours only)
  double tool_cpu = 0;  // seconds of CPU of the tool and what it waited for (references only)
};

double cpu_of(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The core's CPU so far: the process's, less the page's (this thread's).
double core_cpu() { return cpu_of(RUSAGE_SELF) - cpu_of(RUSAGE_THREAD); }

double switches_of(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw);
}
// The core's context switches so far (each is a wake-up or a preemption of one of its threads).
double core_switches() { return switches_of(RUSAGE_SELF) - switches_of(RUSAGE_THREAD); }

// Resident memory now and at its peak, in MiB; the peak can be started afresh.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A blocking /rpc client: requests one at a time; output counted per terminal. It reads
// through the test client's fast path and parses each frame itself, keeping nothing, so
// the page's own cost stays that of a plain parse per frame.
class Page {
 public:
  explicit Page(std::uint16_t port) {
    const auto res = ws_.open(port, std::string("/rpc?token=") + kToken);
    if (res.status != 101) throw std::runtime_error("/rpc refused the socket: " + res.body);
  }

  // The result of a request, or the error's message after "error: ".
  Result<boost::json::value> call(std::string_view method, boost::json::value params) {
    const std::uint64_t id = ++last_;
    boost::json::object frame{{"id", id}, {"method", method}, {"params", std::move(params)}};
    ws_.send_text(boost::json::serialize(frame));
    for (;;) {
      auto value = read();
      auto& obj = value.as_object();
      if (obj.contains("event")) {
        count(obj);
        continue;
      }
      if (obj.at("id").to_number<std::uint64_t>() != id) continue;
      if (obj.at("ok").as_bool()) return obj.at("result");
      return fail(std::string(obj.at("error").at("message").as_string()));
    }
  }

  // Reads until the terminal's end; the bytes its output decoded to.
  double drain() {
    while (!closed_) {
      auto value = read();
      count(value.as_object());
    }
    return static_cast<double>(bytes_);
  }

  double events() const { return static_cast<double>(events_); }
  double drained_bytes() const { return static_cast<double>(bytes_); }

  // Sends a request without waiting for its reply (it is passed over when read).
  void send(std::string_view method, boost::json::value params) {
    boost::json::object frame{{"id", ++last_}, {"method", method}, {"params", std::move(params)}};
    ws_.send_text(boost::json::serialize(frame));
  }

  // Reads one frame, then sleeps as long as reading at `rate` bytes a second would take.
  void read_slowly(double rate) {
    const auto before = bytes_;
    const auto value = read();
    if (value.is_object() && value.as_object().contains("event")) count(value.as_object());
    const double took = static_cast<double>(bytes_ - before) / rate;
    if (took > 0) std::this_thread::sleep_for(std::chrono::duration<double>(took));
  }

  // Reads until the output holds `needle` after what it held when the mark was set.
  void mark() { tail_.clear(); }
  void read_until(std::string_view needle) {
    while (tail_.find(needle) == std::string::npos) {
      const auto value = read();
      if (value.is_object() && value.as_object().contains("event")) count(value.as_object());
    }
  }

  // Whether the output so far ends with or contains `needle` in what came lately.
  bool saw(std::string_view needle) const { return tail_.find(needle) != std::string::npos; }

  void reset() {
    events_ = 0;
    bytes_ = 0;
    closed_ = false;
    tail_.clear();
  }

 private:
  boost::json::value read() { return boost::json::parse(ws_.read()); }

  void count(const boost::json::object& e) {
    auto name = e.at("event").as_string();
    if (name == "shell.data") {
      auto bytes = util::decode_base64(std::string_view(e.at("data").as_string()));
      if (bytes) {
        bytes_ += bytes->size();
        tail_.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (tail_.size() > 4096) tail_.erase(0, tail_.size() - 256);
      }
      ++events_;
    } else if (name == "session.state") {
      closed_ = true;
    }
  }

  test::WsClient ws_;
  std::uint64_t last_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t events_ = 0;
  bool closed_ = false;
  std::string tail_;  // the latest output, to look for a marker in
};

// shell.open (on `host`, or the local terminal), the command, exit; timed from the open.
Result<Run> through_page(Page& page, std::optional<std::string> host, const std::string& command) {
  page.reset();
  boost::json::object params{{"cols", 200}, {"rows", 50}};
  if (host) params["hostId"] = *host;
  const double cpu0 = core_cpu();
  const double page0 = cpu_of(RUSAGE_THREAD);
  const double switches0 = core_switches();
  reset_peak();
  auto t0 = Clock::now();
  auto opened = page.call("shell.open", params);
  if (!opened) return fail(opened.error().wrap("shell.open"));
  std::string session(opened->at("sessionId").as_string());
  auto typed = page.call("shell.input", boost::json::object{{"sessionId", session},
                                                            {"data", util::encode_base64("stty -echo; " + command +
                                                                                         "; exit\n")}});
  if (!typed) return fail(typed.error().wrap("shell.input"));
  Run run;
  run.bytes = page.drain();
  run.events = page.events();
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  run.core_cpu = core_cpu() - cpu0;
  run.page_cpu = cpu_of(RUSAGE_THREAD) - page0;
  run.switches = core_switches() - switches0;
  run.peak_mib = status_mib("VmHWM:");
  (void)page.call("shell.close", boost::json::object{{"sessionId", session}});
  return run;
}

struct SlowRun {
  double peak_growth_mib = 0;  // the peak resident memory over what it was at the start
  double ctrl_c_seconds = 0;   // Ctrl+C typed until the line typed after it came back
  double after_ctrl_c_mib = 0;  // output the page read meanwhile
};

// An endless flood read at `rate` bytes a second for `seconds`, then Ctrl+C.
Result<SlowRun> slow_page(Page& page, std::optional<std::string> host, double rate, double seconds) {
  page.reset();
  boost::json::object params{{"cols", 200}, {"rows", 50}};
  if (host) params["hostId"] = *host;
  auto opened = page.call("shell.open", params);
  if (!opened) return fail(opened.error().wrap("shell.open"));
  std::string session(opened->at("sessionId").as_string());
  auto type = [&](std::string_view keys) {
    page.send("shell.input", boost::json::object{{"sessionId", session}, {"data", util::encode_base64(keys)}});
  };
  type("stty -echo; yes 'flooding the page: 0123456789 abcdefghijklmnopqrstuvwxyz'\n");
  const double start_mib = status_mib("VmRSS:");
  reset_peak();
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) page.read_slowly(rate);
  SlowRun run;
  run.peak_growth_mib = status_mib("VmHWM:") - start_mib;
  const auto t0 = Clock::now();
  const double bytes_before = page.drained_bytes();
  type("\x03");
  type("echo ma''rk-$((6*7))\n");
  while (!page.saw("mark-42")) {
    page.read_slowly(rate);
    if (Clock::now() - t0 > std::chrono::seconds(120)) return fail("Ctrl+C did not show within 120 s");
  }
  run.ctrl_c_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  run.after_ctrl_c_mib = (page.drained_bytes() - bytes_before) / (1 << 20);
  (void)page.call("shell.close", boost::json::object{{"sessionId", session}});
  return run;
}

constexpr int kKeys = 200;

// Keystroke round trips of one side, in microseconds.
struct Echo {
  std::vector<double> us;
  double cpu_us = 0;    // the core's CPU time over all keystrokes (ours only)
  double switches = 0;  // the core's context switches over all keystrokes (ours only)
  double at(double q) const {
    if (us.empty()) return 0;
    auto v = us;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  }
  double p50() const { return at(0.5); }
  double p99() const { return at(0.99); }
  void add(const Echo& other) {
    us.insert(us.end(), other.us.begin(), other.us.end());
    cpu_us += other.cpu_us;
    switches += other.switches;
  }
};

// Keystroke echo through /rpc: `cat` in the terminal, one key at a time.
Result<Echo> echo_through_page(Page& page, std::optional<std::string> host) {
  page.reset();
  boost::json::object params{{"cols", 80}, {"rows", 24}};
  if (host) params["hostId"] = *host;
  auto opened = page.call("shell.open", params);
  if (!opened) return fail(opened.error().wrap("shell.open"));
  std::string session(opened->at("sessionId").as_string());
  auto type = [&](std::string_view keys) {
    page.send("shell.input", boost::json::object{{"sessionId", session}, {"data", util::encode_base64(keys)}});
  };
  type("echo rea''dy; exec cat\n");
  page.read_until("ready");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Echo echo;
  const double cpu0 = core_cpu();
  const double switches0 = core_switches();
  for (int i = 0; i < kKeys; ++i) {
    const char key = static_cast<char>('a' + i % 26);
    page.mark();
    const auto t0 = Clock::now();
    type(std::string_view(&key, 1));
    page.read_until(std::string_view(&key, 1));
    echo.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  echo.cpu_us = (core_cpu() - cpu0) * 1e6;
  echo.switches = core_switches() - switches0;
  (void)page.call("shell.close", boost::json::object{{"sessionId", session}});
  return echo;
}

// The same through a tool run on a pseudo-terminal of this program.
Result<Echo> echo_through_tool(const std::vector<std::string>& argv) {
  int master = -1;
  winsize ws{24, 80, 0, 0};
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return fail("forkpty failed");
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  std::string seen;
  auto read_until = [&](std::string_view needle) -> bool {
    char buf[4096];
    while (seen.find(needle) == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return false;
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  };
  Echo echo;
  bool ok = read_until("ready");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; ok && i < kKeys; ++i) {
    const char key = static_cast<char>('a' + i % 26);
    seen.clear();
    const auto t0 = Clock::now();
    (void)!::write(master, &key, 1);
    ok = read_until(std::string_view(&key, 1));
    echo.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::kill(pid, SIGTERM);
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!ok) return fail(argv[0] + " did not echo");
  return echo;
}

// The ratio is the reference's time over ours: above 1 ours echoes sooner.
void report_echo(const char* ours_name, const Echo& ours, const char* ref_name, const Echo& ref) {
  std::printf("keystroke echo %-24s p50 %6.0f us p99 %6.0f us | %-10s p50 %6.0f us p99 %6.0f us | ratio p50 %.2f "
              "p99 %.2f (goal >= 0.8)\n",
              ours_name, ours.p50(), ours.p99(), ref_name, ref.p50(), ref.p99(), ref.p50() / ours.p50(),
              ref.p99() / ours.p99());
  if (!ours.us.empty())
    std::printf("  the core per keystroke: %.1f us of CPU, %.2f context switches\n",
                ours.cpu_us / static_cast<double>(ours.us.size()), ours.switches / static_cast<double>(ours.us.size()));
}

void report_slow(const char* name, const SlowRun& r, double rate) {
  std::printf(
      "%-28s page reading %.1f MB/s: peak RSS +%.1f MiB (goal <= 64), Ctrl+C shown after %.2f s (goal <= 1) and "
      "%.1f MiB of output\n",
      name, rate / 1e6, r.peak_growth_mib, r.ctrl_c_seconds, r.after_ctrl_c_mib);
}

// A reference tool with its output thrown away; `bytes` is what the command prints.
Result<Run> reference(const std::vector<std::string>& argv, double bytes) {
  const double cpu0 = cpu_of(RUSAGE_CHILDREN);
  auto t0 = Clock::now();
  auto done = fixtures::run(argv);
  Run run{bytes, std::chrono::duration<double>(Clock::now() - t0).count()};
  run.tool_cpu = cpu_of(RUSAGE_CHILDREN) - cpu0;
  if (!done) return fail(done.error());
  if (done->status != 0) return fail(fmt::format("{} ended with {}: {}", argv[0], done->status, done->err));
  return run;
}

void report(const char* ours_name, const Run& ours, const char* ref_name, const Run& ref) {
  const double ours_rate = ours.bytes / ours.seconds / 1e6;
  const double ref_rate = ref.bytes / ref.seconds / 1e6;
  std::printf("%-28s %8.1f MB in %6.2f s = %7.1f MB/s\n", ref_name, ref.bytes / 1e6, ref.seconds, ref_rate);
  std::printf("%-28s %8.1f MB in %6.2f s = %7.1f MB/s\n", ours_name, ours.bytes / 1e6, ours.seconds, ours_rate);
  if (ours.events > 0) {
    std::printf("shell.data events: %.0f, %.0f bytes each on average\n", ours.events, ours.bytes / ours.events);
    const double mebibytes = ours.bytes / (1 << 20);
    std::printf("core CPU: %.1f us per event (goal <= 30), %.0f us per MiB, %.2f context switches per event; "
                "peak RSS of the process: %.1f MiB\n",
                ours.core_cpu * 1e6 / ours.events, ours.core_cpu * 1e6 / mebibytes, ours.switches / ours.events,
                ours.peak_mib);
    std::printf("the page's CPU: %.0f us per MiB; %s and what it ran: %.0f us per MiB\n",
                ours.page_cpu * 1e6 / mebibytes, ref_name, ref.tool_cpu * 1e6 / (ref.bytes / (1 << 20)));
  }
  std::printf("ratio: %.2f\n\n", ours_rate / ref_rate);
}

// The quickest of a side's rounds.
struct BestRun {
  std::optional<Run> best;
  void add(const Run& r) {
    if (!best || r.seconds < best->seconds) best = r;
  }
};

int fail_with(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::atol(argv[1]) : 64;
  const double slow_rate = (argc > 2 ? std::atof(argv[2]) : 4.0) * 1e6;
  if (mib <= 0 || slow_rate <= 0) return fail_with("usage: bench_rpc_terminal [mebibytes] [slow MB/s]");
  if (!fixtures::test_user_exists()) {
    std::puts("skipped: the local account qtest is missing (scripts/setup makes it when run as root)");
    return 0;
  }
  const double size = static_cast<double>(mib) * 1024 * 1024;
  const std::string command = fmt::format("head -c {} /dev/zero | tr '\\0' x", mib * 1024 * 1024);

  fixtures::TempDir dir("quorl-bench-terminal");
  auto key = fixtures::make_key(dir.path(), "bench", "ed25519");
  if (!key) return fail_with(key.error().text());
  fixtures::SshdOptions so;
  so.authorized_keys = {key->public_line};
  auto sshd = fixtures::Sshd::start(so);
  if (!sshd) return fail_with(sshd.error().text());
  const int port = (*sshd)->port();

  // The local terminal is a login shell: with this account's own start-up files it would
  // measure them (a prompt hook or a slow profile), not the terminal. An empty home folder
  // gives both sides the bare shell; script(1) runs the command with `$SHELL -c` anyway.
  const auto home = dir.path() / "home";
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);

  server::ServerConfig config;
  config.data_dir = dir.path() / "core";
  config.token = Secret(std::string(kToken));
  config.local = true;
  config.ensure_user = true;
  auto server = server::start(std::move(config));
  if (!server) return fail_with(server.error().text());

  Page page(server->port());
  auto host = page.call("hosts.create", boost::json::object{{"name", "bench"},
                                                            {"hostname", "127.0.0.1"},
                                                            {"port", port},
                                                            {"username", fixtures::kTestUser},
                                                            {"authKind", "key"},
                                                            {"keyPath", key->private_path.string()}});
  if (!host) return fail_with(host.error().text());
  const std::string host_id(host->at("id").as_string());

  std::printf("command: %s\n\n", command.c_str());
  const bool echo_only = std::getenv("ECHO_ONLY") != nullptr;
  const std::string floods = std::getenv("FLOODS") ? std::getenv("FLOODS") : "";
  const bool ssh_floods = floods.empty() || floods == "ssh";
  const bool local_floods = floods.empty() || floods == "local";

  // A first open stores the server key and warms both sides up.
  auto warm = through_page(page, host_id, "true");
  if (!warm) return fail_with(warm.error().text());

  if (!echo_only) {
    const auto ssh_argv = [&](const char* tty) -> std::vector<std::string> {
      return {"sh", "-c", "exec ssh \"$@\" > /dev/null < /dev/null", "ssh", tty, "-i", key->private_path.string(),
              "-p", std::to_string(port), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o",
              "LogLevel=ERROR", std::string(fixtures::kTestUser) + "@127.0.0.1", command};
    };
    const int flood_rounds =
        std::getenv("FLOOD_ROUNDS") ? std::max(1, std::atoi(std::getenv("FLOOD_ROUNDS"))) : 3;
    std::printf("load average before: %s\n", bench::load_average().c_str());
    BestRun raw_ssh, raw_ssh_tty, ssh_page, raw_script, local_page;
    for (int round = 1; round <= flood_rounds; ++round) {
      std::string ratios;
      if (ssh_floods) {
        auto t = reference(ssh_argv("-T"), size);
        if (!t) return fail_with(t.error().text());
        auto tt = reference(ssh_argv("-tt"), size);
        if (!tt) return fail_with(tt.error().text());
        auto ours_ssh = through_page(page, host_id, command);
        if (!ours_ssh) return fail_with(ours_ssh.error().text());
        ratios += fmt::format("SSH terminal / ssh -tt {:.2f}", tt->seconds / ours_ssh->seconds);
        raw_ssh.add(*t);
        raw_ssh_tty.add(*tt);
        ssh_page.add(*ours_ssh);
      }
      if (local_floods) {
        auto sc = reference({"sh", "-c", "exec script -qc \"$1\" /dev/null > /dev/null", "script", command}, size);
        if (!sc) return fail_with(sc.error().text());
        auto ours_local = through_page(page, std::nullopt, command);
        if (!ours_local) return fail_with(ours_local.error().text());
        ratios += fmt::format("{}local terminal / script -qc {:.2f}", ratios.empty() ? "" : ", ",
                              sc->seconds / ours_local->seconds);
        raw_script.add(*sc);
        local_page.add(*ours_local);
      }
      std::printf("round %d: ratio %s (load %s)\n", round, ratios.c_str(), bench::load_average().c_str());
    }
    std::printf("\nbest of %d rounds each\n", flood_rounds);
    if (ssh_floods) {
      report("SSH terminal over /rpc:", *ssh_page.best, "ssh -tt > /dev/null:", *raw_ssh_tty.best);
      std::printf("%-28s %8.1f MB in %6.2f s = %7.1f MB/s (for scale: no terminal on the server)\n\n",
                  "ssh -T > /dev/null:", raw_ssh.best->bytes / 1e6, raw_ssh.best->seconds,
                  raw_ssh.best->bytes / raw_ssh.best->seconds / 1e6);
    }
    if (local_floods)
      report("local terminal over /rpc:", *local_page.best, "script -qc > /dev/null:", *raw_script.best);
    std::printf("load average after: %s\n\n", bench::load_average().c_str());

    if (ssh_floods) {
      auto slow_ssh = slow_page(page, host_id, slow_rate, 4);
      if (!slow_ssh) return fail_with(slow_ssh.error().text());
      report_slow("SSH terminal, slow page:", *slow_ssh, slow_rate);
    }
    if (local_floods) {
      auto slow_local = slow_page(page, std::nullopt, slow_rate, 4);
      if (!slow_local) return fail_with(slow_local.error().text());
      report_slow("local terminal, slow page:", *slow_local, slow_rate);
    }
    std::printf("\n");
  }

  // Rounds of each side in turn, so that a change in the machine's load meets both; each
  // round's ratios, then all rounds' keystrokes together.
  const int rounds = std::getenv("ECHO_ROUNDS") ? std::max(0, std::atoi(std::getenv("ECHO_ROUNDS"))) : 3;
  if (rounds == 0) return 0;
  const std::vector<std::string> ssh_tt = {"ssh", "-tt", "-i", key->private_path.string(), "-p", std::to_string(port),
                                           "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                                           "-o", "LogLevel=ERROR", std::string(fixtures::kTestUser) + "@127.0.0.1",
                                           "echo rea''dy; exec cat"};
  const std::vector<std::string> script = {"script", "-qc", "echo rea''dy; exec cat", "/dev/null"};
  Echo all_ssh, all_ssh_tt, all_local, all_script;
  for (int round = 1; round <= rounds; ++round) {
    auto echo_ssh = echo_through_page(page, host_id);
    auto echo_ssh_tt = echo_through_tool(ssh_tt);
    if (!echo_ssh || !echo_ssh_tt) return fail_with(!echo_ssh ? echo_ssh.error().text() : echo_ssh_tt.error().text());
    auto echo_local = echo_through_page(page, std::nullopt);
    auto echo_script = echo_through_tool(script);
    if (!echo_local || !echo_script)
      return fail_with(!echo_local ? echo_local.error().text() : echo_script.error().text());
    std::printf("round %d\n", round);
    report_echo("SSH terminal over /rpc", *echo_ssh, "ssh -tt", *echo_ssh_tt);
    report_echo("local terminal over /rpc", *echo_local, "script -qc", *echo_script);
    all_ssh.add(*echo_ssh);
    all_ssh_tt.add(*echo_ssh_tt);
    all_local.add(*echo_local);
    all_script.add(*echo_script);
  }
  std::printf("all rounds\n");
  report_echo("SSH terminal over /rpc", all_ssh, "ssh -tt", all_ssh_tt);
  report_echo("local terminal over /rpc", all_local, "script -qc", all_script);
  return 0;
}
