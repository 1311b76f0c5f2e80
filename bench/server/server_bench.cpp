// Round trips over /rpc: N clients, each sending one request and waiting for its reply,
// against the core server and against a bare WebSocket echo server in the same run.
//
//   server_bench [--clients 1,64] [--calls N] [--method M] [--params JSON] [--hosts N]
//                [--server PATH] [--threads N] [--pipeline N]
//
// Without --server the core server runs in this process: over the real engine when the
// bench was built with it (a fresh data folder, local core with its local user), else over
// a stand-in engine that answers at once. With --server PATH that program is started
// (quorl-server flags) and measured instead. --hosts N creates N hosts first, for
// --method hosts.list. --pipeline N (in-process server only) then sends N requests at once
// on one socket and reads every reply: the time it took, the process's peak resident
// memory meanwhile and its resident memory a few seconds later, against what it was idle.
// For hosts.list a second pipeline follows in which every listing comes after a change
// of one host, so none can be served from the listing kept since the last write: the
// time per listing of both and their ratio.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server.hpp"
#include "support/echo_server.hpp"
#include "support/rpc_client.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace quorl;

struct Options {
  std::vector<int> clients{1, 64};
  int calls = 2000;
  std::string method = "local.available";
  std::string params = "null";
  int hosts = 0;
  int pipeline = 0;
  std::optional<std::string> server;
  unsigned threads = 0;
};

// Answers every method at once with a small object, like local.available.
class QuickEngine : public engine::Engine {
  struct Chan : engine::Channel {
    void dispatch(std::string, json::Value, engine::ReplyFn done) override {
      json::Object o;
      o["os"] = "linux";
      o["available"] = true;
      done(json::Value(std::move(o)));
    }
  };

 public:
  std::shared_ptr<engine::Channel> open_channel(engine::EventSink) override { return std::make_shared<Chan>(); }
};

// A quorl-server program started for the run and stopped by its pid.
class Child {
 public:
  Child(const std::string& program, const std::filesystem::path& data) {
    const auto token_file = data / "token";
    std::ofstream(token_file) << "benchtoken";
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{program,     "--data",       data.string(),  "--addr", "127.0.0.1:0",
                                  "--local",   "--ensure-user", "--token-file", token_file.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const auto colon = line.rfind(':');
    if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
      throw std::runtime_error("unexpected first line: " + line);
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)));
  }
  ~Child() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
};

// One socket, one request at a time, through the test client's fast path (no time limit,
// nothing kept).
class Client {
 public:
  Client(std::uint16_t port, const std::string& target) {
    const auto res = ws_.open(port, target);
    if (res.status != 101) throw std::runtime_error("the socket was refused: " + res.body);
  }
  // Sends one frame and waits for the reply (frames that are events are passed over).
  std::string call(const std::string& frame) {
    ws_.send_text(frame);
    for (;;) {
      auto text = ws_.read();
      if (text.rfind("{\"event\"", 0) != 0) return text;
    }
  }

 private:
  test::WsClient ws_;
};

struct Run {
  double calls_per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
};

Run measure(std::uint16_t port, const std::string& target, int clients, int calls, const std::string& method,
            const std::string& params) {
  std::vector<std::vector<double>> latencies(clients);
  std::vector<std::unique_ptr<Client>> conns;
  for (int c = 0; c < clients; ++c) conns.push_back(std::make_unique<Client>(port, target));
  for (auto& conn : conns) {
    for (int i = 0; i < 20; ++i) conn->call(R"({"id":0,"method":")" + method + R"(","params":)" + params + "}");
  }
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      auto& lat = latencies[c];
      lat.reserve(calls);
      for (int i = 0; i < calls; ++i) {
        const auto frame = R"({"id":)" + std::to_string(i) + R"(,"method":")" + method + R"(","params":)" + params + "}";
        const auto t0 = Clock::now();
        auto reply = conns[c]->call(frame);
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (i == 0 && c == 0 && reply.find("\"ok\":false") != std::string::npos) {
          std::cerr << "reply: " << reply.substr(0, 300) << "\n";
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Run r;
  r.calls_per_second = all.size() / seconds;
  r.p50_us = all[all.size() / 2];
  r.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return r;
}

// The id of the first host made (empty when none was).
std::string seed_hosts(std::uint16_t port, const std::string& target, int hosts) {
  Client client(port, target);
  std::string first;
  for (int i = 0; i < hosts; ++i) {
    auto reply = client.call(R"({"id":1,"method":"hosts.create","params":{"name":"host )" + std::to_string(i) +
                             R"(","hostname":"10.0.)" + std::to_string(i / 250) + "." + std::to_string(i % 250) +
                             R"(","port":22,"username":"root","authKind":"agent","tags":["bench"]}})");
    if (reply.find("\"ok\":true") == std::string::npos) {
      std::cerr << "hosts.create failed: " << reply << "\n";
      return first;
    }
    if (first.empty()) {
      const auto at = reply.find("\"id\":\"");
      if (at != std::string::npos) first = reply.substr(at + 6, reply.find('"', at + 6) - (at + 6));
    }
  }
  return first;
}

double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return 0;
}

// N requests sent at once on one socket, then every reply read; the seconds it took.
double pipeline(std::uint16_t port, const std::string& target, int n, const std::string& method,
                const std::string& params) {
  const double idle = status_mib("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";
  test::WsClient ws;
  if (ws.open(port, target).status != 101) throw std::runtime_error("the socket was refused");
  const auto t0 = Clock::now();
  for (int i = 1; i <= n; ++i)
    ws.send_text(R"({"id":)" + std::to_string(i) + R"(,"method":")" + method + R"(","params":)" + params + "}");
  std::size_t bytes = 0;
  for (int got = 0; got < n;) {
    auto text = ws.read();
    if (text.rfind("{\"event\"", 0) == 0) continue;
    bytes += text.size();
    ++got;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double peak = status_mib("VmHWM:");
  ws.close();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::printf("pipeline of %d %s on one socket: %.2f s (%.1f MB of replies); RSS idle %.1f MiB, peak %.1f MiB "
              "(goal <= 256), 5 s later %.1f MiB (goal <= 2x idle: %.2fx)\n",
              n, method.c_str(), seconds, static_cast<double>(bytes) / 1e6, idle, peak, status_mib("VmRSS:"),
              status_mib("VmRSS:") / idle);
  return seconds;
}

// N listings sent at once on one socket, each after a change of the host `host_id`, and
// every reply read: the seconds the listings took, the changes' own time taken out
// (measured by a pipeline of the changes alone).
double listings_after_writes(std::uint16_t port, const std::string& target, int n, const std::string& host_id) {
  const auto update = [&](int i) {
    return R"({"id":)" + std::to_string(i) + R"(,"method":"hosts.update","params":{"id":")" + host_id +
           R"(","name":"host 0","hostname":"10.0.0.)" + std::to_string(i % 250) +
           R"(","port":22,"username":"root","authKind":"agent","tags":["bench"]}})";
  };
  const auto run = [&](bool with_lists) {
    test::WsClient ws;
    if (ws.open(port, target).status != 101) throw std::runtime_error("the socket was refused");
    const auto t0 = Clock::now();
    int sent = 0;
    for (int i = 1; i <= n; ++i) {
      ws.send_text(update(2 * i));
      ++sent;
      if (with_lists) {
        ws.send_text(R"({"id":)" + std::to_string(2 * i + 1) + R"(,"method":"hosts.list","params":null})");
        ++sent;
      }
    }
    for (int got = 0; got < sent;) {
      auto text = ws.read();
      if (text.rfind("{\"event\"", 0) == 0) continue;
      if (text.find("\"ok\":true") == std::string::npos) std::cerr << "failed: " << text.substr(0, 200) << "\n";
      ++got;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ws.close();
    return seconds;
  };
  const double writes = run(false);
  return run(true) - writes;
}

std::vector<int> parse_list(const std::string& text) {
  std::vector<int> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(std::stoi(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--clients") opt.clients = parse_list(value);
    else if (arg == "--calls") opt.calls = std::stoi(value);
    else if (arg == "--method") opt.method = value;
    else if (arg == "--params") opt.params = value;
    else if (arg == "--hosts") opt.hosts = std::stoi(value);
    else if (arg == "--pipeline") opt.pipeline = std::stoi(value);
    else if (arg == "--server") opt.server = value;
    else if (arg == "--threads") opt.threads = static_cast<unsigned>(std::stoul(value));
    else {
      std::cerr << "unknown argument " << arg << "\n";
      return 2;
    }
  }
  const unsigned threads = opt.threads ? opt.threads : std::max(2u, std::thread::hardware_concurrency());
  const auto data = std::filesystem::temp_directory_path() / ("quorl-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(data);

  std::optional<server::Server> in_process;
  std::optional<Child> child;
  std::string target = "/rpc?token=benchtoken";
  std::string kind;
  if (opt.server) {
    child.emplace(*opt.server, data);
    kind = *opt.server;
  } else {
    server::ServerConfig config;
    config.data_dir = data;
    config.token = Secret(std::string("benchtoken"));
    config.local = true;
    config.ensure_user = true;
    config.threads = threads;
#ifdef QUORL_BENCH_ENGINE
    auto s = server::start(std::move(config));
    kind = "in-process server, real engine";
#else
    auto s = server::serve(std::move(config), [](boost::asio::io_context&, std::shared_ptr<server::Guard>) {
      return Result<std::shared_ptr<engine::Engine>>(std::make_shared<QuickEngine>());
    });
    kind = "in-process server, stand-in engine";
#endif
    if (!s) {
      std::cerr << "server: " << s.error().text() << "\n";
      return 1;
    }
    in_process.emplace(std::move(*s));
  }
  const std::uint16_t port = child ? child->port() : in_process->port();
  std::string first_host;
  if (opt.hosts > 0) first_host = seed_hosts(port, target, opt.hosts);
  if (opt.pipeline > 0 && in_process) {
    const double seconds = pipeline(port, target, opt.pipeline, opt.method, opt.params);
    if (opt.method == "hosts.list" && !first_host.empty()) {
      const int n = std::max(1, opt.pipeline / 10);
      const double fresh = listings_after_writes(port, target, n, first_host);
      std::printf("listing after a change, %d pipelined: %.2f ms each; repeated listings %.2f ms each; "
                  "ratio %.2f\n",
                  n, fresh * 1e3 / n, seconds * 1e3 / opt.pipeline, (fresh / n) / (seconds / opt.pipeline));
    }
    in_process.reset();
    std::filesystem::remove_all(data);
    return 0;
  }

  test::EchoServer echo(threads);
  std::cout << kind << "; method " << opt.method << "; " << opt.calls << " calls per client\n";
  for (int clients : opt.clients) {
    const auto q = measure(port, target, clients, opt.calls, opt.method, opt.params);
    const auto e = measure(echo.port(), "/", clients, opt.calls, opt.method, opt.params);
    std::printf(
        "clients %3d | quorl %9.0f calls/s p50 %8.1f us p99 %8.1f us | echo %9.0f calls/s p50 %8.1f us p99 %8.1f us"
        " | ratio %.2f\n",
        clients, q.calls_per_second, q.p50_us, q.p99_us, e.calls_per_second, e.p50_us, e.p99_us,
        q.calls_per_second / e.calls_per_second);
  }
  in_process.reset();
  child.reset();
  std::filesystem::remove_all(data);
  return 0;
}
