// Throughput of a local port forward against OpenSSH's `ssh -L` over the same loopback
// server in the same run: one connection pushing a large volume into a sink, many
// connections at once into a sink, one connection and many at once reading from a source
// (the shape of many browser tabs behind one forward). Each side runs the same loads in
// interleaved rounds (at least three; which side goes first alternates, so a drift in the
// machine's load falls on both); the best round of each counts. Prints each round's times,
// both best rates and their ratio, the processor time each side spent per GiB over all
// rounds and its ratio (`ssh`'s own from /proc; ours as this process's time during our
// rounds less its time during the reference's: the clients and sinks run here for both),
// and the load average.
//   bench_forward [MiB for one connection, each way = 1024] [connections = 50] [MiB each = 20] [rounds = 3]
//                 [loads: any of sink, many, source, many-source = all]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "fixtures/ssh_peers.hpp"
#include "forwards/forward.hpp"
#include "ssh/client.hpp"
#include "support/loopback.hpp"
#include "support/rounds.hpp"

using namespace quorl;

namespace {

// User and system time of a process (or, with a path under /proc/self/task, of a thread)
// so far, in seconds.
double stat_cpu(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double process_cpu(pid_t pid) { return stat_cpu("/proc/" + std::to_string(pid) + "/stat"); }

// The threads of this process now. Taken once the forwards run and before any load, they
// are the forward's own (the SSH connection's thread, the loop's) and the idle ones of the
// set-up; the clients and the sinks' connections come and go with each round.
std::vector<std::string> own_threads() {
  std::vector<std::string> tids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    tids.push_back(entry.path().filename().string());
  return tids;
}

double threads_cpu(const std::vector<std::string>& tids) {
  double sum = 0;
  for (const auto& tid : tids) sum += stat_cpu("/proc/self/task/" + tid + "/stat");
  return sum;
}

double self_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = 1 << 20;
  const std::uint64_t big = (argc > 1 ? std::atoll(argv[1]) : 1024) * mib;
  const int parallel = argc > 2 ? std::atoi(argv[2]) : 50;
  const std::uint64_t each = (argc > 3 ? std::atoll(argv[3]) : 20) * mib;
  const int rounds = std::max(3, argc > 4 ? std::atoi(argv[4]) : 3);  // fewer would say little
  const std::string only = argc > 5 ? argv[5] : "sink,many,source,many-source";
  if (!fixtures::test_user_exists()) {
    std::puts("skipped: the local account qtest is missing (scripts/setup makes it when run as root)");
    return 0;
  }
  fixtures::TempDir dir;
  auto key = fixtures::make_key(dir.path(), "bench", "ed25519");
  if (!key) return std::puts(key.error().text().c_str()), 1;
  fixtures::SshdOptions so;
  so.authorized_keys = {key->public_line};
  so.log_level = "ERROR";
  auto sshd = fixtures::Sshd::start(so);
  if (!sshd) return std::puts(sshd.error().text().c_str()), 1;
  bench::Sink sink;
  bench::Sink source(big);
  bench::Sink sources(each);  // every connection reads `each` bytes

  // OpenSSH's client forwarding to the sink.
  const int ref_port = fixtures::free_port();
  const int ref_source_port = fixtures::free_port();
  const int ref_sources_port = fixtures::free_port();
  auto ref = fixtures::Process::start(
      {"ssh", "-N", "-i", key->private_path.string(), "-p", std::to_string((*sshd)->port()), "-o",
       "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o",
       "ExitOnForwardFailure=yes", "-L", fmt::format("127.0.0.1:{}:127.0.0.1:{}", ref_port, sink.port()), "-L",
       fmt::format("127.0.0.1:{}:127.0.0.1:{}", ref_source_port, source.port()), "-L",
       fmt::format("127.0.0.1:{}:127.0.0.1:{}", ref_sources_port, sources.port()),
       std::string(fixtures::kTestUser) + "@127.0.0.1"},
      (dir.path() / "ssh.log").string());
  if (!ref || !bench::wait_port(ref_port) || !bench::wait_port(ref_source_port) || !bench::wait_port(ref_sources_port))
    return std::puts("ssh -L did not start"), 1;

  // Ours, on a loop of three threads like the core server's.
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> loop;
  for (int i = 0; i < 3; ++i) loop.emplace_back([&] { io.run(); });
  model::Host host;
  host.id = "bench";
  host.hostname = "127.0.0.1";
  host.port = static_cast<std::uint16_t>((*sshd)->port());
  host.username = fixtures::kTestUser;
  host.authKind = model::AuthKind::Key;
  host.keyPath = key->private_path.string();
  ssh::ConnectOptions opt;
  opt.check_host_key = [](const std::string&, const std::string&) -> Result<bool> { return true; };
  auto client = boost::asio::co_spawn(io, ssh::connect(host, {}, std::nullopt, opt), boost::asio::use_future).get();
  if (!client) return std::puts(client.error().text().c_str()), 1;
  model::ForwardRule rule;
  rule.bindAddr = "127.0.0.1";
  rule.destHost = "127.0.0.1";
  rule.destPort = static_cast<std::uint16_t>(sink.port());
  auto tunnel = boost::asio::co_spawn(io, forwards::start(*client, rule), boost::asio::use_future).get();
  if (!tunnel) return std::puts(tunnel.error().text().c_str()), 1;
  const int our_port = (*tunnel)->port();
  rule.destPort = static_cast<std::uint16_t>(source.port());
  auto from_source = boost::asio::co_spawn(io, forwards::start(*client, rule), boost::asio::use_future).get();
  if (!from_source) return std::puts(from_source.error().text().c_str()), 1;
  const int our_source_port = (*from_source)->port();
  rule.destPort = static_cast<std::uint16_t>(sources.port());
  auto from_sources = boost::asio::co_spawn(io, forwards::start(*client, rule), boost::asio::use_future).get();
  if (!from_sources) return std::puts(from_sources.error().text().c_str()), 1;
  const int our_sources_port = (*from_sources)->port();

  struct Load {
    std::string key;
    std::string name;
    int connections;
    std::uint64_t each;      // sent by each client
    std::uint64_t expect;    // received by each client
    int ref_port, our_port;
  };
  const std::vector<Load> loads = {
      {"sink", "one connection into a sink", 1, big, 0, ref_port, our_port},
      {"many", fmt::format("{} connections into a sink", parallel), parallel, each, 0, ref_port, our_port},
      {"source", "one connection from a source", 1, 0, big, ref_source_port, our_source_port},
      {"many-source", fmt::format("{} connections from a source", parallel), parallel, 0, each, ref_sources_port,
       our_sources_port}};
  const std::vector<std::string> core_threads = own_threads();
  int status = 0;
  std::printf("load average before: %s\n", bench::load_average().c_str());
  for (const auto& load : loads) {
    // A whole name of the comma-separated list: "source" does not pick "many-source".
    if (("," + only + ",").find("," + load.key + ",") == std::string::npos) continue;
    const bench::PushLoad traffic{load.connections, load.each, load.expect};
    const double total = static_cast<double>(load.each + load.expect) * load.connections;
    std::printf("%s, %.0f MiB in all, %d rounds:\n", load.name.c_str(), total / mib, rounds);
    std::fflush(stdout);
    bench::Best best;
    double ref_cpu = 0, here_in_ref = 0, here_in_ours = 0, core_cpu = 0;
    for (int r = 0; r < rounds; ++r) {
      double a = -1, b = -1;
      auto reference = [&] {
        const double s0 = process_cpu(ref->pid()), c0 = self_cpu();
        a = bench::push([port = load.ref_port] { return bench::connect_loopback(port); }, traffic);
        ref_cpu += process_cpu(ref->pid()) - s0;
        here_in_ref += self_cpu() - c0;
      };
      auto ours = [&] {
        const double c0 = self_cpu(), t0 = threads_cpu(core_threads);
        b = bench::push([port = load.our_port] { return bench::connect_loopback(port); }, traffic);
        here_in_ours += self_cpu() - c0;
        core_cpu += threads_cpu(core_threads) - t0;
      };
      if (r % 2 == 0) {
        ours();
        reference();
      } else {
        reference();
        ours();
      }
      if (a > 0 && b > 0)
        std::printf("  round %d: ssh -L %.2f s, forward %.2f s, ratio %.2f\n", r + 1, a, b, a / b);
      if (!best.add(a, b)) {
        std::printf("%s: a transfer failed (ssh -L %s, forward %s)\n", load.name.c_str(), a < 0 ? "failed" : "ok",
                    b < 0 ? "failed" : "ok");
        status = 1;
        break;
      }
    }
    if (status) break;
    std::printf("  best of each:\n");
    bench::print_rates("ssh -L", "forward", total, best);
    const double gib = total * rounds / static_cast<double>(1ull << 30);
    // The core's own threads against `ssh`; and this whole process less its time in the
    // reference's rounds, which also counts what our way of writing saves or costs the
    // readers.
    const double ours_cpu = here_in_ours - here_in_ref;
    std::printf("  cpu per GiB: ssh -L %.2f s, forward's threads %.2f s, ratio (forward / ssh -L): %.2f\n",
                ref_cpu / gib, core_cpu / gib, core_cpu / ref_cpu);
    std::printf("  with the readers' and writers' share: forward %.2f s, ratio %.2f\n", ours_cpu / gib,
                ours_cpu / ref_cpu);
    std::printf("  load average: %s\n", bench::load_average().c_str());
    std::fflush(stdout);
  }
  for (auto* t : {&*tunnel, &*from_source, &*from_sources}) {
    auto stopping = boost::asio::co_spawn(io, (*t)->stop(), boost::asio::use_future);
    stopping.get();
    t->reset();
  }
  client->reset();
  work.reset();
  for (auto& t : loop) t.join();
  return status;
}
