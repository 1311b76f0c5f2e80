// The local proxy short of descriptors, in a program of its own: the process has no
// descriptor to spare for a while, which no other test should share.
#include <sys/resource.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "fixtures/process.hpp"
#include "forward/log_watch.hpp"
#include "forward/loopback.hpp"
#include "net/tcp.hpp"
#include "proxies/local_server.hpp"
#include "proxy_test_support.hpp"
#include "util/log.hpp"

namespace quorl::proxies {
namespace {

using namespace quorl::testing;
using namespace std::chrono_literals;

// Leaves the process `spare` new descriptors: the limit comes down to the number open now
// plus `spare`, and fillers take whatever free numbers lie below the number open now (a
// descriptor numbered above a lowered limit stays usable; only new ones are refused).
// Everything is put back when it goes.
class Squeeze {
 public:
  explicit Squeeze(rlim_t spare) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    Fd model(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(fixtures::open_descriptors());
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int f; (f = ::dup(model.get())) >= 0;) fillers_.emplace_back(f);
    fillers_.push_back(std::move(model));
    tight.rlim_cur += spare;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  }
  ~Squeeze() {
    fillers_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  Squeeze(const Squeeze&) = delete;
  Squeeze& operator=(const Squeeze&) = delete;

 private:
  rlimit saved_{};
  std::vector<Fd> fillers_;
};

class ProxyDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    Dial direct = [this](Target target, std::uint16_t port) -> asio::awaitable<Result<net::DuplexPtr>> {
      dialled_.fetch_add(1);
      auto connecting = net::connect_tcp(host_of(target), port, 5s);
      auto connected = co_await std::move(connecting);
      if (!connected) co_return fail("не успели");
      if (!*connected) co_return fail(connected->error());
      co_return net::DuplexPtr(std::move(**connected));
    };
    auto served = serve(io_.get_executor(), std::move(direct));
    ASSERT_TRUE(served) << served.error().text();
    server_ = std::move(*served);
    // The lowest of a few counts: the loop threads are just starting the server, and a
    // count taken while one of them had a short-lived descriptor open (UBSan's first look
    // at a type opens a pipe pair for a moment) would make the baseline too high.
    std::size_t held = fixtures::open_descriptors();
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(10ms);
      held = std::min(held, fixtures::open_descriptors());
    }
    // One relay, one refusal and one warning (which sets up the log's output) first: UBSan
    // checks an object's type through a pipe the first time it meets it, which it could
    // not open while no descriptor is free.
    ASSERT_EQ(relay_once(), "ping");
    {
      Fd fd(connect_to("127.0.0.1", server_->socks_port()));
      send_all(fd.get(), bytes("04 01"));
      EXPECT_EQ(read_to_end(fd.get()), "");
    }
    log::write("quorl_test", log::Level::Warn, "the proxy's descriptors are squeezed next");
    ASSERT_TRUE(eventually([&] { return echo_.open_connections() == 0; }));
    // The connections' tasks let go of their sockets a little after the echo service saw
    // them end; a socket still held here would leave a descriptor once it went.
    ASSERT_TRUE(eventually([&] { return fixtures::open_descriptors() == held; }))
        << fixtures::open_descriptors() << " open, " << held << " before";
  }
  void TearDown() override {
    server_.reset();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  std::string socks_request() const {
    std::string r = bytes("05 01 00 05 01 00 01 7f 00 00 01");
    r += static_cast<char>(echo_.port() >> 8);
    r += static_cast<char>(echo_.port() & 0xff);
    return r;
  }

  // A SOCKS5 relay to the echo service on a new connection: what came back.
  std::string relay_once() {
    Fd fd(connect_to("127.0.0.1", server_->socks_port()));
    send_all(fd.get(), socks_request());
    if (read_exact(fd.get(), 12).size() != 12) return "no reply";
    send_all(fd.get(), "ping");
    return read_exact(fd.get(), 4);
  }

  LogWatch log_;  // first: its file is open before anything is counted
  TcpService echo_{echo};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  std::unique_ptr<LocalServer> server_;
  std::atomic<int> dialled_{0};
};

// While the process has no descriptor to spare the listener cannot take a connection; it
// waits and tries again, and the connection is served once descriptors are free again, as
// is every later one.
TEST_F(ProxyDescriptors, AcceptGoesOnAfterRunningOutOfDescriptors) {
  Fd early(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(early);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(server_->socks_port());
  bool connected = false, refused = false;
  {
    Squeeze none(0);
    connected = ::connect(early.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    refused = connected && log_.saw("подключение не принято");
  }
  ASSERT_TRUE(connected);
  EXPECT_TRUE(refused) << "the listener never met the lack of descriptors";
  send_all(early.get(), socks_request());
  EXPECT_EQ(read_exact(early.get(), 12).size(), 12u);
  send_all(early.get(), "late");
  EXPECT_EQ(read_exact(early.get(), 4), "late");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(relay_once(), "ping");
  EXPECT_FALSE(server_->error());
}

// Near the descriptor limit the proxy takes no client, so what is left stays for the rest
// of the core: each protocol's refusal, nothing dialled, a descriptor still to be had; once
// descriptors are back clients are served again.
TEST_F(ProxyDescriptors, ReserveIsLeftToTheCore) {
  Fd socks_client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  Fd http_client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto to = [](int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
  };
  const int dialled_before = dialled_.load();
  std::string socks_reply, http_reply;
  bool socks_ended = false, http_ended = false, spare_left = false;
  {
    Squeeze few(8);
    auto s = to(server_->socks_port());
    auto h = to(server_->http_port());
    ASSERT_EQ(::connect(socks_client.get(), reinterpret_cast<sockaddr*>(&s), sizeof s), 0);
    ASSERT_EQ(::connect(http_client.get(), reinterpret_cast<sockaddr*>(&h), sizeof h), 0);
    send_all(socks_client.get(), socks_request());
    send_all(http_client.get(), fmt::format("GET http://127.0.0.1:{}/ HTTP/1.1\r\n\r\n", echo_.port()));
    socks_reply = read_to_end(socks_client.get(), &socks_ended);
    http_reply = read_to_end(http_client.get(), &http_ended);
    Fd spare(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    spare_left = static_cast<bool>(spare);
  }
  EXPECT_EQ(hex(socks_reply), "05ff");
  EXPECT_TRUE(socks_ended);
  EXPECT_TRUE(http_reply.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << http_reply;
  EXPECT_TRUE(http_ended);
  EXPECT_TRUE(spare_left);
  EXPECT_EQ(dialled_.load(), dialled_before);
  EXPECT_EQ(relay_once(), "ping");
}

}  // namespace
}  // namespace quorl::proxies
