// Transfer speed against OpenSSH's `sftp` (batch mode, its default pipelining) in the same
// run, over the same loopback sshd: download and upload of one large file, on plain
// loopback and through a relay in this program that holds every byte 10 ms in each
// direction; and a copy on this disk against `cp`. Each side runs each load alternately a
// few rounds; the best round of each counts. Prints both rates and their ratio.
//   bench_transfer [MiB = 1024] [rounds = 2] [loads: any of plain, relay, local = all]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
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

using namespace quorl;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kDelay = std::chrono::milliseconds(10);

int listen_any(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 16);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

int connect_port(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A TCP relay to `target` that delivers every byte kDelay after it arrived, each way: a
// link with a 20 ms round trip and no limit of its own on the bytes in flight.
class DelayRelay {
 public:
  explicit DelayRelay(int target) : target_(target) {
    fd_ = listen_any(port_);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        int s = connect_port(target_);
        if (s < 0) {
          ::close(c);
          continue;
        }
        for (int fd : {c, s}) {
          int one = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        std::lock_guard lock(mu_);
        links_.push_back(std::make_unique<Link>(c, s));
      }
    });
  }
  ~DelayRelay() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    links_.clear();
  }
  int port() const { return port_; }

 private:
  // One direction: a reader that stamps what it takes, a writer that sends it when due.
  struct Pipe {
    int from, to;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<Clock::time_point, std::string>> queue;
    bool ended = false;
    std::thread reader, writer;
    Pipe(int f, int t) : from(f), to(t) {
      reader = std::thread([this] {
        std::string buf(256 * 1024, '\0');
        for (;;) {
          ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
          std::lock_guard lock(mu);
          if (n <= 0) {
            ended = true;
            cv.notify_all();
            return;
          }
          queue.emplace_back(Clock::now() + kDelay, buf.substr(0, static_cast<std::size_t>(n)));
          cv.notify_all();
        }
      });
      writer = std::thread([this] {
        for (;;) {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return ended || !queue.empty(); });
          if (queue.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
          }
          auto [due, bytes] = std::move(queue.front());
          queue.pop_front();
          lock.unlock();
          std::this_thread::sleep_until(due);
          for (std::size_t off = 0; off < bytes.size();) {
            ssize_t w = ::send(to, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (w <= 0) return;
            off += static_cast<std::size_t>(w);
          }
        }
      });
    }
    ~Pipe() {
      reader.join();
      writer.join();
    }
  };
  struct Fds {
    int a, b;
    ~Fds() {
      ::close(a);
      ::close(b);
    }
  };
  // Closed after both pipes have ended (members go in reverse order).
  struct Link {
    Fds fds;
    Pipe up, down;
    Link(int c, int s) : fds{c, s}, up(c, s), down(s, c) {}
    ~Link() {
      ::shutdown(fds.a, SHUT_RDWR);
      ::shutdown(fds.b, SHUT_RDWR);
    }
  };
  int target_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Link>> links_;
};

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

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = 1 << 20;
  const std::uint64_t size = (argc > 1 ? std::atoll(argv[1]) : 1024) * mib;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  const std::string only = argc > 3 ? argv[3] : "plain,relay,local";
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
  DelayRelay relay((*sshd)->port());

  const fs::path source = root / "source";
  fill(source, size);
  ::chmod(source.c_str(), 0644);
  const fs::path drop = root / "drop";  // where the server writes
  fs::create_directory(drop);
  auto* pw = ::getpwnam(fixtures::kTestUser);
  ::chown(drop.c_str(), pw->pw_uid, pw->pw_gid);
  const fs::path here = root / "here";  // where this program writes
  fs::create_directory(here);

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
  auto ours = [&](files::transfer::End from, files::transfer::End to) -> double {
    auto t0 = Clock::now();
    std::string id = "bench";
    auto r = asio::co_spawn(io, files::transfer::copy(std::move(from), std::move(to), std::move(id), env), asio::use_future)
                 .get();
    if (!r) {
      std::printf("  our transfer failed: %s\n", r.error().text().c_str());
      return -1;
    }
    return seconds_since(t0);
  };
  auto sftp_run = [&](int port, const std::string& command) -> double {
    const fs::path batch = root / "batch";
    std::ofstream(batch) << command << "\n";
    auto t0 = Clock::now();
    auto r = fixtures::run({"sftp", "-q", "-b", batch.string(), "-i", key->private_path.string(), "-P",
                            std::to_string(port), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                            "-o", "LogLevel=ERROR", std::string(fixtures::kTestUser) + "@127.0.0.1"});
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
  auto sftp = [&](int port, const std::string& command) -> double {
    if (!setup.contains(port)) {
      setup[port] = 0;
      double best = 1e18;
      for (int i = 0; i < 3; ++i) best = std::min(best, sftp_run(port, "pwd"));
      setup[port] = best;
    }
    double s = sftp_run(port, command);
    return s < 0 ? s : std::max(s - setup[port], 1e-6);
  };
  auto tidy = [&] {
    for (auto* d : {&drop, &here})
      for (auto& e : fs::directory_iterator(*d)) fs::remove(e.path());
    ::sync();
  };

  struct Load {
    std::string group, name, ref_name;
    std::function<double()> ref, mine;
  };
  std::vector<Load> loads;
  int status = 0;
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
                     }});
    loads.push_back({group, "upload, " + link, "sftp",
                     [&, port] { return sftp(port, fmt::format("put {} {}", source.string(), (drop / "ref").string())); },
                     [&, e = *endpoint] {
                       return ours({nullptr, source.string()}, {e, (drop / "ours").string()});
                     }});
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
    double best_ref = 1e18, best_ours = 1e18;
    for (int r = 0; r < rounds && status == 0; ++r) {
      double a = load.ref();
      tidy();
      double b = load.mine();
      tidy();
      if (a < 0 || b < 0) {
        status = 1;
        break;
      }
      best_ref = std::min(best_ref, a);
      best_ours = std::min(best_ours, b);
    }
    if (status) break;
    const double ref_rate = static_cast<double>(size) / best_ref / 1e6;
    const double our_rate = static_cast<double>(size) / best_ours / 1e6;
    std::printf("%s:\n", load.name.c_str());
    std::printf("  %-8s %.2f s = %.1f MB/s\n", load.ref_name.c_str(), best_ref, ref_rate);
    std::printf("  %-8s %.2f s = %.1f MB/s\n", "ours", best_ours, our_rate);
    std::printf("  ratio (ours / %s): %.2f\n", load.ref_name.c_str(), our_rate / ref_rate);
    std::fflush(stdout);
  }
  for (auto [port, t] : setup)
    std::printf("(sftp's set-up left out of its times: %.2f s %s)\n", t, port == relay.port() ? "through the relay" : "on loopback");
  loads.clear();
  work.reset();
  for (auto& t : loop) t.join();
  blocking.join();
  return status;
}
