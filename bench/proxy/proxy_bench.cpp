// Throughput of the local SOCKS5 proxy in the same run as a reference proxy, two pairs:
//   direct: the local proxy dialling its targets directly against microsocks;
//   vless:  the local proxy dialling through a VLESS (TCP) upstream, a v2ray on loopback,
//           against that same v2ray's own SOCKS inbound (both leave v2ray through the
//           same "freedom" outbound, so the difference is our proxy plus the VLESS leg).
//           A third line, the ceiling, is a bare VLESS client in this program writing the
//           request header and then raw bytes straight to v2ray's VLESS inbound (no proxy
//           of ours): how fast that inbound itself goes, so the report can tell its share
//           of the gap from our hop's.
// Loads: one connection pushing a large volume into a sink, one pulling it from a source,
// then many connections into the sink at once. All contenders of a pair run the same loads,
// alternately, a few rounds; the best round of each counts. Prints the rates and the
// ratios to the reference, and the processor time each proxy process and our proxy's
// threads used per round (less swayed by a busy machine than the rates: it shows which
// stage costs what).
//   bench_proxy [MiB for one connection = 1024] [connections = 100] [MiB each = 8] [rounds = 3]
//               [loads: any of sink, many, source = all] [pairs: any of direct, vless = all]
#include <arpa/inet.h>
#include <pthread.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "fixtures/process.hpp"
#include "fixtures/proxy_peers.hpp"
#include "fixtures/temp_dir.hpp"
#include "net/tcp.hpp"
#include "proxies/local_server.hpp"
#include "proxies/upstream.hpp"
#include "proxies/vless.hpp"
#include "support/loopback.hpp"

using namespace quorl;
using bench::Clock;

namespace {

bool recv_exact(int fd, char* out, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, out, n, 0);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// A connection through the SOCKS5 proxy at `proxy` to 127.0.0.1:`port`, or -1.
int through_socks(int proxy, int port) {
  int fd = bench::connect_loopback(proxy);
  if (fd < 0) return -1;
  // Greeting and request one after the other: microsocks drops what comes with the greeting.
  const unsigned char greeting[] = {5, 1, 0};
  const unsigned char request[] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<unsigned char>(port >> 8),
                                   static_cast<unsigned char>(port & 0xff)};
  char reply[10];
  if (::send(fd, greeting, sizeof greeting, MSG_NOSIGNAL) != sizeof greeting || !recv_exact(fd, reply, 2) ||
      reply[0] != 5 || reply[1] != 0 || ::send(fd, request, sizeof request, MSG_NOSIGNAL) != sizeof request ||
      !recv_exact(fd, reply, sizeof reply) || reply[0] != 5 || reply[1] != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Processor seconds a child process has used, its ended threads included.
double process_cpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int k = 3; k <= 15 && rest >> field; ++k) {
    if (k == 14) utime = std::stoull(field);
    if (k == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Processor seconds the given threads of this process have used.
double threads_cpu(std::vector<std::thread>& threads) {
  double total = 0;
  for (auto& t : threads) {
    clockid_t clock;
    timespec ts{};
    if (::pthread_getcpuclockid(t.native_handle(), &clock) == 0 && ::clock_gettime(clock, &ts) == 0)
      total += static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }
  return total;
}

// A VLESS connection straight to the inbound at `server` for 127.0.0.1:`port`, the request
// header already sent, or -1. The server's answer comes in front of the first bytes back.
int through_vless(int server, const std::array<std::uint8_t, 16>& id, int port) {
  int fd = bench::connect_loopback(server);
  if (fd < 0) return -1;
  auto header = proxies::vless::request(id, proxies::Target::ipv4({127, 0, 0, 1}), static_cast<std::uint16_t>(port));
  if (!header || ::send(fd, header->data(), header->size(), MSG_NOSIGNAL) != static_cast<ssize_t>(header->size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// How a client reaches its target: a connected descriptor (-1 on failure), and whether a
// VLESS answer (version, addons length, addons) comes in front of the data read back.
struct Opener {
  std::function<int(int port)> open;
  bool vless_answer = false;
};

// `connections` clients at once go through the proxy to `port`, each sends `each` bytes,
// ends its sending (when it sent any) and reads until the far end closes (expecting `expect` bytes). Seconds,
// or -1 on a failure.
double push(const Opener& opener, int port, int connections, std::uint64_t each, std::uint64_t expect) {
  static const std::vector<char> chunk(1 << 20, 'x');
  std::atomic<bool> ok{true};
  auto t0 = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < connections; ++i) {
    clients.emplace_back([&] {
      int fd = opener.open(port);
      if (fd < 0) return void(ok = false);
      for (std::uint64_t left = each; left > 0;) {
        ssize_t n = ::send(fd, chunk.data(), std::min<std::uint64_t>(left, chunk.size()), MSG_NOSIGNAL);
        if (n <= 0) {
          ok = false;
          break;
        }
        left -= static_cast<std::uint64_t>(n);
      }
      // A client that sends nothing keeps its sending side open: microsocks ends the whole
      // connection at the first end of stream from either side.
      if (each > 0) ::shutdown(fd, SHUT_WR);
      std::vector<char> in(256 * 1024);
      std::uint64_t got = 0;
      ssize_t n;
      // A VLESS answer is not counted; a server that sends nothing back may send none.
      std::uint64_t addons = 0;
      if (opener.vless_answer) {
        char answer[2];
        std::size_t have = 0;
        while (have < 2 && (n = ::recv(fd, answer + have, 2 - have, 0)) > 0) have += static_cast<std::size_t>(n);
        if (have == 2) addons = static_cast<std::uint8_t>(answer[1]);
        if (have == 1) ok = false;
      }
      while ((n = ::recv(fd, in.data(), in.size(), 0)) > 0) got += static_cast<std::uint64_t>(n);
      got -= std::min(got, addons);
      if (got != expect) {
        std::fprintf(stderr, "received %llu of %llu bytes\n", static_cast<unsigned long long>(got),
                     static_cast<unsigned long long>(expect));
        ok = false;
      }
      ::close(fd);
    });
  }
  for (auto& c : clients) c.join();
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return ok ? s : -1;
}

// One v2ray on loopback with a VLESS-over-TCP inbound and a SOCKS5 inbound (no login),
// both going out through "freedom". The fixtures' V2ray has the VLESS inbound only, so the
// config is written here. Its policy closes a connection as soon as either direction has
// ended instead of waiting a second for more (v2ray's default), which would add that
// second to every round of both paths and hide their throughput. Stopped by its pid when
// dropped.
struct V2rayPair {
  std::unique_ptr<fixtures::TempDir> dir;
  fixtures::Process process;
  int vless_port = 0;
  int socks_port = 0;
  std::string uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
};

Result<std::unique_ptr<V2rayPair>> start_v2ray() {
  auto v = std::make_unique<V2rayPair>();
  v->dir = std::make_unique<fixtures::TempDir>("quorl-bench-v2ray");
  v->vless_port = fixtures::free_port();
  v->socks_port = fixtures::free_port();
  const std::string config = fmt::format(
      R"({{"log":{{"loglevel":"none"}},"policy":{{"levels":{{"0":{{"uplinkOnly":0,"downlinkOnly":0}}}}}},"inbounds":[)"
      R"({{"listen":"127.0.0.1","port":{},"protocol":"vless","settings":{{"clients":[{{"id":"{}"}}],"decryption":"none"}},"streamSettings":{{"network":"tcp"}}}},)"
      R"({{"listen":"127.0.0.1","port":{},"protocol":"socks","settings":{{"auth":"noauth","udp":false}}}}],)"
      R"("outbounds":[{{"protocol":"freedom"}}]}})",
      v->vless_port, v->uuid, v->socks_port);
  const auto path = *v->dir / "config.json";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return fail("cannot write " + path.string());
    std::fputs(config.c_str(), f);
    std::fclose(f);
  }
  const auto log = (*v->dir / "log").string();
  auto p = fixtures::Process::start({"v2ray", "-config", path.string()}, log);
  if (!p) return fail(p.error());
  v->process = std::move(*p);
  if (!fixtures::wait_until([&] {
        return (fixtures::port_open(v->vless_port) && fixtures::port_open(v->socks_port)) || !v->process.running();
      }) ||
      !v->process.running())
    return fail("v2ray did not start: " + fixtures::read_file(log));
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::uint64_t mib = 1 << 20;
  const std::uint64_t big = (argc > 1 ? std::atoll(argv[1]) : 1024) * mib;
  const int parallel = argc > 2 ? std::atoi(argv[2]) : 100;
  const std::uint64_t each = (argc > 3 ? std::atoll(argv[3]) : 8) * mib;
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  const std::string only = argc > 5 ? argv[5] : "sink,many,source";
  const std::string pairs = argc > 6 ? argv[6] : "direct,vless";

  auto microsocks = fixtures::Microsocks::start();
  if (!microsocks) return std::puts(microsocks.error().text().c_str()), 1;
  auto v2ray = start_v2ray();
  if (!v2ray) return std::puts(v2ray.error().text().c_str()), 1;
  bench::Sink sink;
  bench::Sink source(big);

  // Ours, on a loop of three threads like the core server's, dialling directly.
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> loop;
  for (int i = 0; i < 3; ++i) loop.emplace_back([&] { io.run(); });
  proxies::Dial direct = [](proxies::Target target, std::uint16_t port) -> boost::asio::awaitable<Result<net::DuplexPtr>> {
    auto connecting = net::connect_tcp(proxies::host_of(target), port, std::chrono::seconds(10));
    auto connected = co_await std::move(connecting);
    if (!connected) co_return fail("timed out");
    if (!*connected) co_return fail(connected->error());
    co_return net::DuplexPtr(std::move(**connected));
  };
  auto ours = proxies::serve(io.get_executor(), direct);
  if (!ours) return std::puts(ours.error().text().c_str()), 1;
  // Ours again, each connection made through the VLESS upstream as the tunnel builds it.
  auto link = proxies::vless::parse(
      fmt::format("vless://{}@127.0.0.1:{}?encryption=none&security=none&type=tcp#bench", (*v2ray)->uuid,
                  (*v2ray)->vless_port));
  if (!link) return std::puts(link.error().text().c_str()), 1;
  auto upstream = std::make_shared<const proxies::Upstream>(proxies::Upstream{*link});
  proxies::Dial via_vless = [upstream](proxies::Target target, std::uint16_t port) {
    return proxies::connect(upstream, std::move(target), port);
  };
  auto ours_vless = proxies::serve(io.get_executor(), via_vless);
  if (!ours_vless) return std::puts(ours_vless.error().text().c_str()), 1;

  auto socks_at = [](int proxy) { return Opener{[proxy](int port) { return through_socks(proxy, port); }}; };
  auto id = proxies::vless::uuid_bytes((*v2ray)->uuid);
  if (!id) return std::puts(id.error().text().c_str()), 1;
  const Opener bare_vless{[server = (*v2ray)->vless_port, id = *id](int port) { return through_vless(server, id, port); },
                          true};
  // The reference first, ours second, then any ceiling.
  struct Contender {
    std::string name;
    Opener opener;
  };
  // Whose processor time is shown: a child process, or our proxy's threads (pid 0).
  struct Meter {
    std::string name;
    pid_t pid;
    double used() const { return pid ? process_cpu(pid) : threads_cpu(*loop_threads); }
    std::vector<std::thread>* loop_threads;
  };
  struct Pair {
    std::string key;
    std::vector<Contender> contenders;
    std::vector<Meter> meters;
  };
  const std::vector<Pair> compared = {
      {"direct",
       {{"microsocks", socks_at((*microsocks)->port())}, {"local proxy", socks_at((*ours)->socks_port())}},
       {{"microsocks", (*microsocks)->pid(), nullptr}, {"local proxy", 0, &loop}}},
      {"vless",
       {{"v2ray SOCKS", socks_at((*v2ray)->socks_port)},
        {"local proxy via VLESS", socks_at((*ours_vless)->socks_port())},
        {"bare VLESS client (ceiling)", bare_vless}},
       {{"v2ray", (*v2ray)->process.pid(), nullptr}, {"local proxy", 0, &loop}}}};

  struct Load {
    std::string key;
    std::string name;
    int connections;
    std::uint64_t each;    // sent by each client
    std::uint64_t expect;  // received by each client
    int target;
  };
  const std::vector<Load> loads = {
      {"sink", "one connection into a sink", 1, big, 0, sink.port()},
      {"many", fmt::format("{} connections into a sink", parallel), parallel, each, 0, sink.port()},
      {"source", "one connection from a source", 1, 0, big, source.port()}};
  int status = 0;
  for (const auto& pair : compared) {
    if (pairs.find(pair.key) == std::string::npos || status) continue;
    const auto& ref = pair.contenders[0];
    const auto& us = pair.contenders[1];
    std::printf("== %s against %s ==\n", us.name.c_str(), ref.name.c_str());
    for (const auto& load : loads) {
      if (only.find(load.key) == std::string::npos) continue;
      std::vector<double> best(pair.contenders.size(), 1e18);
      // Per contender, per meter: processor seconds over all rounds.
      std::vector<std::vector<double>> cpu(pair.contenders.size(), std::vector<double>(pair.meters.size()));
      for (int r = 0; r < rounds && !status; ++r) {
        for (std::size_t k = 0; k < pair.contenders.size(); ++k) {
          const auto& c = pair.contenders[k];
          std::vector<double> start;
          for (const auto& m : pair.meters) start.push_back(m.used());
          double t = push(c.opener, load.target, load.connections, load.each, load.expect);
          for (std::size_t j = 0; j < pair.meters.size(); ++j) cpu[k][j] += pair.meters[j].used() - start[j];
          if (t < 0) {
            std::printf("%s: a transfer through %s failed\n", load.name.c_str(), c.name.c_str());
            status = 1;
            break;
          }
          best[k] = std::min(best[k], t);
        }
      }
      if (status) break;
      const double total = static_cast<double>(load.each + load.expect) * load.connections;
      std::vector<double> rate;
      for (double b : best) rate.push_back(total / b / 1e6);
      std::printf("%s, %.0f MiB in all, best of %d:\n", load.name.c_str(), total / mib, rounds);
      for (std::size_t k = 0; k < pair.contenders.size(); ++k) {
        std::printf("  %s: %.2f s = %.1f MB/s; processor per round:", pair.contenders[k].name.c_str(), best[k],
                    rate[k]);
        for (std::size_t j = 0; j < pair.meters.size(); ++j)
          std::printf("%s %s %.2f s", j ? "," : "", pair.meters[j].name.c_str(), cpu[k][j] / rounds);
        std::printf("\n");
      }
      std::printf("  ratio (%s / %s): %.2f\n", us.name.c_str(), ref.name.c_str(), rate[1] / rate[0]);
      for (std::size_t k = 2; k < pair.contenders.size(); ++k) {
        const auto& c = pair.contenders[k];
        std::printf("  ratio (%s / %s): %.2f\n", c.name.c_str(), ref.name.c_str(), rate[k] / rate[0]);
        std::printf("  ratio (%s / %s): %.2f\n", us.name.c_str(), c.name.c_str(), rate[1] / rate[k]);
      }
    }
  }
  ours->reset();
  ours_vless->reset();
  work.reset();
  for (auto& t : loop) t.join();
  return status;
}
