// Transfer speed against OpenSSH's `sftp` (batch mode, its default pipelining) in the same
// run, over the same loopback sshd: download and upload of one large file, on plain
// loopback and through a relay in this program that holds every byte 10 ms in each
// direction (also against `sftp -c aes128-gcm@openssh.com`); a folder tree of many small
// files (100 folders of 100 files of 4 KiB) down and up against `sftp -r` and `scp -r`;
// and a copy on this disk against `cp`. Each side runs each load alternately a few
// rounds; the best round of each counts. Prints both rates and their ratio, the processor
// time per GiB of each side (ours: this process; the peer: its client processes), the
// most memory our side held above what it held before, and the load average around each
// load. Naming `upload` or `download` beside a group runs only that direction of it.
//   bench_transfer [MiB = 1024] [rounds = 3] [loads: any of plain, relay, tree, local = all]
//   e.g. the 1 GiB upload alone: bench_transfer 1024 3 plain,upload
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include "files/transfer.hpp"
#include "fixtures/ssh_peers.hpp"
#include "ssh/client.hpp"
#include "ssh/sftp.hpp"
#include "support/loopback.hpp"
#include "support/rounds.hpp"

using namespace quorl;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using bench::seconds_since;

namespace {

constexpr auto kDelay = std::chrono::milliseconds(10);
// OpenSSH's own choice is ChaCha20-Poly1305; ours is AES-GCM where the processor does AES.
// So one large file also runs against `sftp` told to use AES-GCM, to tell the cipher's
// share of the difference from the rest.
const std::string kGcm = "aes128-gcm@openssh.com";

void fill(const fs::path& p, std::uint64_t size) {
  std::ofstream out(p, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t done = 0; done < size;) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    auto n = std::min<std::uint64_t>(size - done, block.size() * sizeof(std::uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

asio::awaitable<void> run_job(std::function<void()> job) {
  job();
  co_return;
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// User and system time so far of this process, or of its children that have been waited for.
double cpu_of(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
}

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

// Starts the peak over again at what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = 1 << 20;
  const std::uint64_t size = (argc > 1 ? std::atoll(argv[1]) : 1024) * mib;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string only = argc > 3 ? argv[3] : "plain,relay,tree,local";
  if (!fixtures::test_user_exists()) {
    std::puts("skipped: the local account qtest is missing (scripts/setup makes it when run as root)");
    return 0;
  }
  fixtures::TempDir dir("quorl-bench-transfer");
  ::chmod(dir.path().c_str(), 0755);
  const fs::path root = fs::canonical(dir.path());
  auto key = fixtures::make_key(root, "bench", "ed25519");
  if (!key) return std::puts(key.error().text().c_str()), 1;
  fixtures::SshdOptions so;
  so.authorized_keys = {key->public_line};
  so.log_level = "ERROR";
  auto sshd = fixtures::Sshd::start(so);
  if (!sshd) return std::puts(sshd.error().text().c_str()), 1;
  bench::DelayRelay relay((*sshd)->port(), kDelay);

  const fs::path source = root / "source";
  fill(source, size);
  ::chmod(source.c_str(), 0644);
  const fs::path drop = root / "drop";  // where the server writes
  fs::create_directory(drop);
  auto* pw = ::getpwnam(fixtures::kTestUser);
  ::chown(drop.c_str(), pw->pw_uid, pw->pw_gid);
  const fs::path here = root / "here";  // where this program writes
  fs::create_directory(here);
  constexpr int kTreeFolders = 100, kTreeFiles = 100;
  constexpr std::uint64_t kTreeFile = 4096;
  const fs::path tree = root / "tree";
  if (only.find("tree") != std::string::npos) {
    for (int d = 0; d < kTreeFolders; ++d) {
      const fs::path folder = tree / fmt::format("d{:03}", d);
      fs::create_directories(folder);
      ::chmod(folder.c_str(), 0755);
      for (int f = 0; f < kTreeFiles; ++f) {
        fill(folder / fmt::format("f{:03}", f), kTreeFile);
        ::chmod((folder / fmt::format("f{:03}", f)).c_str(), 0644);
      }
    }
    ::chmod(tree.c_str(), 0755);
  }
  const double tree_bytes = double(kTreeFolders) * kTreeFiles * kTreeFile;

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> loop;
  for (int i = 0; i < 3; ++i) loop.emplace_back([&] { io.run(); });
  asio::thread_pool blocking(4);
  files::transfer::Env env;
  // Blocking work on a pool of its own, as the core runs it.
  env.blocking = [&blocking](std::function<void()> job) -> asio::awaitable<void> {
    auto running = asio::co_spawn(blocking, run_job(std::move(job)), asio::use_awaitable);
    co_await std::move(running);
  };

  auto open_session = [&](int port) -> Result<std::shared_ptr<ssh::SftpEndpoint>> {
    model::Host host;
    host.id = fmt::format("bench-{}", port);
    host.hostname = "127.0.0.1";
    host.port = static_cast<std::uint16_t>(port);
    host.username = fixtures::kTestUser;
    host.authKind = model::AuthKind::Key;
    host.keyPath = key->private_path.string();
    ssh::ConnectOptions opt;
    opt.check_host_key = [](const std::string&, const std::string&) -> Result<bool> { return true; };
    auto client = asio::co_spawn(io, ssh::connect(host, {}, std::nullopt, opt), asio::use_future).get();
    if (!client) return fail(client.error());
    auto s = asio::co_spawn(io, ssh::sftp::Session::open(*client), asio::use_future).get();
    if (!s) return fail(s.error());
    return std::make_shared<ssh::SftpEndpoint>(*s);
  };
  // Per load: our processor time, and the most memory held above the resident size before.
  double our_cpu = 0;
  long our_peak_kib = 0;
  auto ours = [&](files::transfer::End from, files::transfer::End to) -> double {
    reset_peak();
    const long before = status_kib("VmRSS");
    const double c0 = cpu_of(RUSAGE_SELF);
    auto t0 = Clock::now();
    std::string id = "bench";
    auto r = asio::co_spawn(io, files::transfer::copy(std::move(from), std::move(to), std::move(id), env), asio::use_future)
                 .get();
    if (!r) {
      std::printf("  our transfer failed: %s\n", r.error().text().c_str());
      return -1;
    }
    const double s = seconds_since(t0);
    our_cpu += cpu_of(RUSAGE_SELF) - c0;
    our_peak_kib = std::max(our_peak_kib, status_kib("VmHWM") - before);
    return s;
  };
  // `cipher`: none for OpenSSH's own choice.
  auto sftp_run = [&](int port, const std::string& command, const std::string& cipher = {}) -> double {
    const fs::path batch = root / "batch";
    std::ofstream(batch) << command << "\n";
    std::vector<std::string> argv = {"sftp", "-q", "-b", batch.string(), "-i", key->private_path.string(), "-P",
                                     std::to_string(port), "-o", "StrictHostKeyChecking=no", "-o",
                                     "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR"};
    if (!cipher.empty()) argv.insert(argv.end(), {"-c", cipher});
    argv.push_back(std::string(fixtures::kTestUser) + "@127.0.0.1");
    auto t0 = Clock::now();
    auto r = fixtures::run(argv);
    double s = seconds_since(t0);
    if (!r || r->status != 0) {
      std::printf("  sftp failed: %s\n", r ? r->err.c_str() : r.error().text().c_str());
      return -1;
    }
    return s;
  };
  // `sftp` dials and logs in for every run; ours uses a session opened beforehand. So the
  // set-up of an `sftp` run that copies nothing (the best of three) is taken off its times.
  std::map<int, double> setup;
  auto sftp = [&](int port, const std::string& command, const std::string& cipher = {}) -> double {
    if (!setup.contains(port)) {
      setup[port] = 0;
      double best = 1e18;
      for (int i = 0; i < 3; ++i) best = std::min(best, sftp_run(port, "pwd"));
      setup[port] = best;
    }
    double s = sftp_run(port, command, cipher);
    return s < 0 ? s : std::max(s - setup[port], 1e-6);
  };
  auto scp_run = [&](int port, const std::string& from, const std::string& to) -> double {
    auto t0 = Clock::now();
    auto r = fixtures::run({"scp", "-q", "-r", "-i", key->private_path.string(), "-P", std::to_string(port), "-o",
                            "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                            from, to});
    double s = seconds_since(t0);
    if (!r || r->status != 0) {
      std::printf("  scp failed: %s\n", r ? r->err.c_str() : r.error().text().c_str());
      return -1;
    }
    return s;
  };
  // `scp` too dials for every run: the best of three copies of one small file is taken off.
  std::map<int, double> scp_setup;
  const std::string remote_prefix = std::string(fixtures::kTestUser) + "@127.0.0.1:";
  auto scp = [&](int port, const std::string& from, const std::string& to) -> double {
    if (!scp_setup.contains(port)) {
      const fs::path tiny = root / "tiny";
      fill(tiny, 16);
      ::chmod(tiny.c_str(), 0644);
      double best = 1e18;
      for (int i = 0; i < 3; ++i) best = std::min(best, scp_run(port, tiny.string(), remote_prefix + (drop / "tiny").string()));
      scp_setup[port] = best;
    }
    double s = scp_run(port, from, to);
    return s < 0 ? s : std::max(s - scp_setup[port], 1e-6);
  };
  auto tidy = [&] {
    for (auto* d : {&drop, &here})
      for (auto& e : fs::directory_iterator(*d)) fs::remove_all(e.path());
    ::sync();
  };

  struct Load {
    std::string group, name, ref_name;
    std::function<double()> ref, mine;
    // Further peers run in the same rounds (each with its own best), and the bytes moved.
    std::vector<std::pair<std::string, std::function<double()>>> more = {};
    double bytes = 0;
  };
  std::vector<Load> loads;
  int status = 0;
  const bool up_only = only.find("upload") != std::string::npos && only.find("download") == std::string::npos;
  const bool down_only = only.find("download") != std::string::npos && only.find("upload") == std::string::npos;
  const auto wanted = [&](const Load& load) {
    if (only.find(load.group) == std::string::npos) return false;
    const bool up = load.name.find("upload") != std::string::npos;
    return !(up_only && !up) && !(down_only && up);
  };
  for (const char* group : {"plain", "relay"}) {
    if (only.find(group) == std::string::npos) continue;
    const int port = std::string(group) == "plain" ? (*sshd)->port() : relay.port();
    auto endpoint = open_session(port);
    if (!endpoint) return std::printf("%s\n", endpoint.error().text().c_str()), 1;
    const std::string link = std::string(group) == "plain" ? "loopback" : "relay +10 ms each way";
    loads.push_back({group, "download, " + link, "sftp",
                     [&, port] { return sftp(port, fmt::format("get {} {}", source.string(), (here / "ref").string())); },
                     [&, e = *endpoint] {
                       return ours({e, source.string()}, {nullptr, (here / "ours").string()});
                     },
                     {{"sftp -c " + kGcm, [&, port] {
                         return sftp(port, fmt::format("get {} {}", source.string(), (here / "ref").string()), kGcm);
                       }}}});
    loads.push_back({group, "upload, " + link, "sftp",
                     [&, port] { return sftp(port, fmt::format("put {} {}", source.string(), (drop / "ref").string())); },
                     [&, e = *endpoint] {
                       return ours({nullptr, source.string()}, {e, (drop / "ours").string()});
                     },
                     {{"sftp -c " + kGcm, [&, port] {
                         return sftp(port, fmt::format("put {} {}", source.string(), (drop / "ref").string()), kGcm);
                       }}}});
  }
  if (only.find("tree") != std::string::npos) {
    const int port = (*sshd)->port();
    auto endpoint = open_session(port);
    if (!endpoint) return std::printf("%s\n", endpoint.error().text().c_str()), 1;
    loads.push_back({"tree", "tree download, loopback", "sftp -r",
                     [&, port] { return sftp(port, fmt::format("get -r {} {}", tree.string(), (here / "ref").string())); },
                     [&, e = *endpoint] { return ours({e, tree.string()}, {nullptr, (here / "ours").string()}); },
                     {{"scp -r", [&, port] { return scp(port, remote_prefix + tree.string(), (here / "scp").string()); }}},
                     tree_bytes});
    loads.push_back({"tree", "tree upload, loopback", "sftp -r",
                     [&, port] { return sftp(port, fmt::format("put -r {} {}", tree.string(), (drop / "ref").string())); },
                     [&, e = *endpoint] { return ours({nullptr, tree.string()}, {e, (drop / "ours").string()}); },
                     {{"scp -r", [&, port] { return scp(port, tree.string(), remote_prefix + (drop / "scp").string()); }}},
                     tree_bytes});
  }
  if (only.find("local") != std::string::npos)
    loads.push_back({"local", "this disk to this disk", "cp",
                     [&] {
                       auto t0 = Clock::now();
                       auto r = fixtures::run({"cp", source.string(), (here / "ref").string()});
                       return r && r->status == 0 ? seconds_since(t0) : -1;
                     },
                     [&] { return ours({nullptr, source.string()}, {nullptr, (here / "ours").string()}); }});

  std::printf("%llu MiB, best of %d rounds\n", static_cast<unsigned long long>(size / mib), rounds);
  for (auto& load : loads) {
    if (!wanted(load)) continue;
    bench::Best best;
    std::vector<bench::Best> others(load.more.size());
    const std::string load_before = bench::load_average();
    our_cpu = 0;
    our_peak_kib = 0;
    double ref_cpu = 0;
    for (int r = 0; r < rounds && status == 0; ++r) {
      const double c0 = cpu_of(RUSAGE_CHILDREN);
      double a = load.ref();
      ref_cpu += cpu_of(RUSAGE_CHILDREN) - c0;
      tidy();
      std::vector<double> theirs;
      for (auto& [name, run] : load.more) {
        theirs.push_back(run());
        tidy();
      }
      double b = load.mine();
      tidy();
      if (!best.add(a, b)) status = 1;
      for (std::size_t i = 0; i < theirs.size(); ++i)
        if (!others[i].add(theirs[i], b)) status = 1;
    }
    if (status) break;
    const double bytes = load.bytes > 0 ? load.bytes : static_cast<double>(size);
    std::printf("%s:\n", load.name.c_str());
    bench::print_rates(load.ref_name, "ours", bytes, best);
    for (std::size_t i = 0; i < others.size(); ++i) bench::print_rates(load.more[i].first, "ours", bytes, others[i]);
    // The peer's time includes its own set-up (a login) in every round.
    const double gib = bytes * rounds / double(1u << 30);
    std::printf("  cpu per GiB: %s %.2f s (set-up included), ours %.2f s\n", load.ref_name.c_str(), ref_cpu / gib,
                our_cpu / gib);
    std::printf("  our peak memory above the start: %.1f MiB\n", static_cast<double>(our_peak_kib) / 1024);
    std::printf("  load average: before %s, after %s\n", load_before.c_str(), bench::load_average().c_str());
    std::fflush(stdout);
  }
  for (auto [port, t] : setup)
    std::printf("(sftp's set-up left out of its times: %.2f s %s)\n", t, port == relay.port() ? "through the relay" : "on loopback");
  for (auto [port, t] : scp_setup) std::printf("(scp's set-up left out of its times: %.2f s)\n", t);
  loads.clear();
  work.reset();
  for (auto& t : loop) t.join();
  blocking.join();
  return status;
}
