// The local proxy against real clients on loopback: curl through SOCKS5, a plain HTTP
// proxy request and CONNECT; raw sockets for the exact reply bytes, the refusals (nothing
// dialled), bytes sent ahead of a reply, one exchange per plain connection; the ports
// after stop; descriptors given back once clients are done; a VLESS upstream whose answer
// comes in pieces, then bulk both ways; stalled clients, the cap, a listener that ends;
// protocol upgrades and folded lines against a raw server.
#include <dirent.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "fixtures/process.hpp"
#include "fixtures/scripted_peer.hpp"
#include "forward/loopback.hpp"
#include "net/tcp.hpp"
#include "proxies/local_server.hpp"
#include "proxies/upstream.hpp"
#include "proxy_test_support.hpp"

namespace quorl::proxies {
namespace {

using namespace quorl::testing;
using namespace std::chrono_literals;

// An HTTP/1.1 origin that keeps connections open unless asked to close, and answers each
// request with its own name and the head it received (and the body, as it came).
class Origin {
 public:
  explicit Origin(std::string name) : name_(std::move(name)) {}

  int port() const { return service_.port(); }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  void serve(int fd) {
    std::string buf;
    char chunk[65536];
    auto more = [&] {
      if (!readable(fd)) return false;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    };
    for (;;) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!more()) return;
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      std::string lower_head = head;
      for (auto& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string body;
      if (auto at = lower_head.find("content-length:"); at != std::string::npos) {
        std::size_t n = std::stoul(head.substr(at + 15));
        while (buf.size() < n)
          if (!more()) return;
        body = buf.substr(0, n);
        buf.erase(0, n);
      } else if (lower_head.find("transfer-encoding: chunked") != std::string::npos) {
        while ((end = buf.find("0\r\n\r\n")) == std::string::npos)
          if (!more()) return;
        body = buf.substr(0, end + 5);
        buf.erase(0, end + 5);
      }
      {
        std::lock_guard lock(mu_);
        heads_.push_back(head);
      }
      std::string reply = name_ + "\n" + head + "\n\n" + body;
      send_all(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: keep-alive\r\n\r\n{}",
                               reply.size(), reply));
      if (lower_head.find("connection: close") != std::string::npos) return;
    }
  }

  std::string name_;
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  TcpService service_{[this](int fd) { serve(fd); }};
};

class LocalServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    start();
  }
  void TearDown() override {
    server_.reset();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  void start(LocalServerOptions options = {}) {
    auto served = serve(io_.get_executor(), dial(), options);
    ASSERT_TRUE(served) << served.error().text();
    server_ = std::move(*served);
  }

  // Replaces the server with one of these options, once the old one's listeners are closed
  // (a count of descriptors taken then holds still).
  void restart(LocalServerOptions options) {
    const int old_socks = listener_on(socks()), old_http = listener_on(http());
    ASSERT_GE(old_socks, 0);
    ASSERT_GE(old_http, 0);
    server_.reset();
    ASSERT_TRUE(eventually([&] { return ::fcntl(old_socks, F_GETFD) < 0 && ::fcntl(old_http, F_GETFD) < 0; }));
    start(options);
  }

  // The descriptor of this process's listener on `port`, or -1.
  static int listener_on(int port) {
    for (int fd = 0; fd < 65536; ++fd) {
      int listening = 0;
      socklen_t len = sizeof listening;
      if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
      if (local_port(fd) == port) return fd;
    }
    return -1;
  }

  // Dials directly, remembering what it was asked for; targets on port 1 fail.
  Dial dial() {
    return [this](Target target, std::uint16_t port) -> asio::awaitable<Result<net::DuplexPtr>> {
      {
        std::lock_guard lock(mu_);
        dialled_.emplace_back(target, port);
      }
      if (port == 1) co_return fail("нет пути");
      auto connecting = net::connect_tcp(host_of(target), port, 5s);
      auto connected = co_await std::move(connecting);
      if (!connected) co_return fail("не успели");
      if (!*connected) co_return fail(connected->error());
      co_return net::DuplexPtr(std::move(**connected));
    };
  }
  std::vector<std::pair<Target, std::uint16_t>> dialled() {
    std::lock_guard lock(mu_);
    return dialled_;
  }

  int socks() const { return server_->socks_port(); }
  int http() const { return server_->http_port(); }

  // Sends `request` and the end of sending on a new connection and reads until the proxy
  // closes it.
  static std::string exchange(int port, const std::string& request) {
    Fd fd(connect_to("127.0.0.1", port));
    EXPECT_TRUE(fd);
    send_all(fd.get(), request);
    ::shutdown(fd.get(), SHUT_WR);
    bool ended = false;
    auto back = read_to_end(fd.get(), &ended);
    EXPECT_TRUE(ended) << "the proxy left the connection open";
    return back;
  }

  static fixtures::RunResult curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/curl", "-q", "-sS", "--max-time", "20"});
    auto r = fixtures::run(args);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : fixtures::RunResult{};
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  std::unique_ptr<LocalServer> server_;
  std::mutex mu_;
  std::vector<std::pair<Target, std::uint16_t>> dialled_;
};

std::string socks_connect(std::string_view host, int port) {
  std::string r = bytes("05 01 00 05 01 00 03");
  r += static_cast<char>(host.size());
  r += host;
  r += static_cast<char>(port >> 8);
  r += static_cast<char>(port & 0xff);
  return r;
}

TEST_F(LocalServerTest, CurlReachesTheOriginThroughEachKindOfProxy) {
  Origin origin("one");
  const auto url = fmt::format("http://localhost:{}/a/b?c=d", origin.port());
  const auto socks_run = curl({"--socks5-hostname", fmt::format("127.0.0.1:{}", socks()), url});
  EXPECT_EQ(socks_run.status, 0) << socks_run.err;
  EXPECT_TRUE(socks_run.out.starts_with("one\nGET /a/b?c=d HTTP/1.1\r\n")) << socks_run.out;

  const auto proxy = fmt::format("http://127.0.0.1:{}", http());
  const auto plain = curl({"-x", proxy, "-H", "Proxy-Authorization: Basic eDp5", "-H", "Proxy-Foo: 1", url});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(plain.out.starts_with("one\nGET /a/b?c=d HTTP/1.1\r\n")) << plain.out;
  EXPECT_EQ(plain.out.find("Proxy-"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("\r\nConnection: close"), std::string::npos) << plain.out;

  const auto tunnel = curl({"-p", "-x", proxy, url});
  EXPECT_EQ(tunnel.status, 0) << tunnel.err;
  EXPECT_TRUE(tunnel.out.starts_with("one\nGET /a/b?c=d HTTP/1.1\r\n")) << tunnel.out;

  const auto targets = dialled();
  ASSERT_EQ(targets.size(), 3u);
  for (const auto& [target, port] : targets) {
    EXPECT_EQ(target, Target::name("localhost"));
    EXPECT_EQ(port, origin.port());
  }
}

// A client that keeps its proxy connection for the next request (to another server) must
// not have that request delivered to the first server.
TEST_F(LocalServerTest, EachPlainRequestReachesItsOwnServer) {
  Origin one("one"), two("two");
  const auto proxy = fmt::format("http://127.0.0.1:{}", http());
  const auto both = curl({"-x", proxy, fmt::format("http://127.0.0.1:{}/first", one.port()), "-x", proxy,
                          fmt::format("http://127.0.0.1:{}/second", two.port())});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_NE(both.out.find("one\nGET /first "), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("two\nGET /second "), std::string::npos) << both.out;

  // The same on a raw connection, the second request pipelined right behind a chunked body:
  // only the first is answered and the second server never hears of it.
  const auto reply = exchange(http(), fmt::format("POST http://127.0.0.1:{}/p HTTP/1.1\r\nHost: x\r\n"
                                                  "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
                                                  "5\r\nhello\r\n0\r\n\r\n"
                                                  "GET http://127.0.0.1:{}/late HTTP/1.1\r\nHost: y\r\n\r\n",
                                                  one.port(), two.port()));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_NE(reply.find("\r\nConnection: close\r\n\r\none\nPOST /p HTTP/1.1\r\n"), std::string::npos) << reply;
  EXPECT_EQ(reply.find("keep-alive"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("5\r\nhello\r\n0\r\n\r\n")) << reply;
  EXPECT_EQ(reply.find("late"), std::string::npos) << reply;
  EXPECT_EQ(one.heads().size(), 2u);  // /first and /p
  EXPECT_EQ(two.heads().size(), 1u);  // /second only
}

TEST_F(LocalServerTest, PlainRequestIsRewrittenForItsServer) {
  Origin origin("o");
  const auto reply = exchange(http(), fmt::format("GET http://user@127.0.0.1:{} HTTP/1.0\r\nHost: h\r\n"
                                                  "Proxy-Connection: keep-alive\r\nproxy-x: 1\r\nProxy: stays\r\n"
                                                  "X-Proxy-Id: stays\r\n\r\n",
                                                  origin.port()));
  ASSERT_EQ(origin.heads().size(), 1u);
  EXPECT_EQ(origin.heads()[0], "GET / HTTP/1.0\r\nHost: h\r\nProxy: stays\r\nX-Proxy-Id: stays\r\nConnection: close");
  EXPECT_NE(reply.find("\r\n\r\no\nGET / HTTP/1.0"), std::string::npos) << reply;
}

TEST_F(LocalServerTest, SocksRepliesAndLeftoverBytes) {
  TcpService echo_service(echo);
  // Only username/password offered: 05 00 all the same; the bytes sent with the request
  // reach the target.
  Fd fd(connect_to("127.0.0.1", socks()));
  std::string hello = bytes("05 01 02 05 01 00 01 7f 00 00 01");
  hello += static_cast<char>(echo_service.port() >> 8);
  hello += static_cast<char>(echo_service.port() & 0xff);
  hello += "early";
  send_all(fd.get(), hello);
  EXPECT_EQ(hex(read_exact(fd.get(), 12)), "050005000001000000000000");
  EXPECT_EQ(read_exact(fd.get(), 5), "early");
  send_all(fd.get(), "later");
  EXPECT_EQ(read_exact(fd.get(), 5), "later");
  ::shutdown(fd.get(), SHUT_WR);
  bool ended = false;
  EXPECT_EQ(read_to_end(fd.get(), &ended), "");
  EXPECT_TRUE(ended);
  EXPECT_EQ(dialled().at(0).first, Target::ipv4({127, 0, 0, 1}));
}

struct Case {
  const char* name;
  bool socks;
  std::string request;
  std::string reply;  // exactly what the client gets before the connection closes
  std::optional<std::pair<Target, std::uint16_t>> dialled;  // none: nothing may be dialled
};

TEST_F(LocalServerTest, RepliesAndRefusals) {
  TcpService echo_service(echo);
  const int e = echo_service.port();
  const std::string ok = bytes("05 00 05 00 00 01 00 00 00 00 00 00");
  const std::string folded = "Заголовок запроса к прокси перенесён на новую строку";
  const std::string bad_request = fmt::format(
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      folded.size(), folded);
  const std::vector<Case> cases = {
      {"not SOCKS5", true, bytes("04 01 00 50 7f 00 00 01 00"), "", std::nullopt},
      {"handshake cut short", true, bytes("05 02 00"), "", std::nullopt},
      {"BIND", true, bytes("05 01 00 05 02 00 01 7f 00 00 01 00 50"), bytes("05 00 05 07 00 01 00 00 00 00 00 00"),
       std::nullopt},
      {"unknown address type", true, bytes("05 01 00 05 01 00 05 00"), bytes("05 00 05 08 00 01 00 00 00 00 00 00"),
       std::nullopt},
      {"line feed in a name", true, socks_connect("a\nb", 80), bytes("05 00 05 02 00 01 00 00 00 00 00 00"),
       std::nullopt},
      {"NUL in a name", true, socks_connect(std::string("a\0b", 3), 80), bytes("05 00 05 02 00 01 00 00 00 00 00 00"),
       std::nullopt},
      {"empty name passed on", true, socks_connect("", 1), ok, std::pair{Target::name(""), std::uint16_t{1}}},
      {"target unreachable after success", true, socks_connect("nowhere", 1), ok,
       std::pair{Target::name("nowhere"), std::uint16_t{1}}},
      {"CONNECT with bytes behind the head", false,
       fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\nHost: x\r\n\r\nearly", e),
       "HTTP/1.1 200 Connection Established\r\n\r\nearly",
       std::pair{Target::ipv4({127, 0, 0, 1}), static_cast<std::uint16_t>(e)}},
      {"CONNECT to an IPv6 literal", false, "connect [::1]:1 HTTP/1.1\r\n\r\n", "",
       std::pair{*Target::ip_literal("::1"), std::uint16_t{1}}},
      {"CONNECT with an empty host", false, "CONNECT user@:443 HTTP/1.1\r\n\r\n", "", std::nullopt},
      {"CONNECT target with a line feed", false, "CONNECT a\nb:443 HTTP/1.1\r\n\r\n", "", std::nullopt},
      {"https target", false, "GET https://example.com/ HTTP/1.1\r\n\r\n", "", std::nullopt},
      {"upper-case scheme", false, "GET HTTP://example.com/ HTTP/1.1\r\n\r\n", "", std::nullopt},
      {"NUL in a target", false, std::string("GET http://a\0b/ HTTP/1.1\r\n\r\n", 28), "", std::nullopt},
      {"length and chunking at once", false,
       "POST http://127.0.0.1:9/ HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "",
       std::nullopt},
      {"two different lengths", false,
       "POST http://127.0.0.1:9/ HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", "", std::nullopt},
      {"head never ends", false, "GET http://127.0.0.1:9/ HTTP/1.1\r\n", "", std::nullopt},
      // A folded line, which one server joins to the line before and another reads as a
      // field of its own, never reaches a server.
      {"folded header line", false,
       "POST http://127.0.0.1:9/ HTTP/1.1\r\nX-A: a\r\n Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       bad_request, std::nullopt},
      {"tab-folded header line", false, "GET http://127.0.0.1:9/ HTTP/1.1\r\nX-A: a\r\n\tb\r\n\r\n", bad_request,
       std::nullopt},
      {"whitespace before the first field", false, "GET http://127.0.0.1:9/ HTTP/1.1\r\n Host: x\r\n\r\n",
       bad_request, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = dialled().size();
    EXPECT_EQ(hex(exchange(c.socks ? socks() : http(), c.request)), hex(c.reply));
    const auto after = dialled();
    if (c.dialled) {
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back(), *c.dialled);
    } else {
      EXPECT_EQ(after.size(), before);
    }
  }
}

TEST_F(LocalServerTest, StopClosesTheListenersWhileRelaysGoOn) {
  TcpService echo_service(echo);
  Fd fd(connect_to("127.0.0.1", socks()));
  send_all(fd.get(), socks_connect("127.0.0.1", echo_service.port()));
  ASSERT_EQ(read_exact(fd.get(), 12).size(), 12u);
  const int s = socks(), h = http();
  server_->stop();
  // Refused as soon as stop returns, and free for a new server on the same ports.
  EXPECT_FALSE(fixtures::port_open(s));
  EXPECT_FALSE(fixtures::port_open(h));
  auto again = serve(io_.get_executor(), dial(),
                     {.socks_port = static_cast<std::uint16_t>(s), .http_port = static_cast<std::uint16_t>(h)});
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(fixtures::port_open(s));
  (*again)->stop();
  send_all(fd.get(), "still here");
  EXPECT_EQ(read_exact(fd.get(), 10), "still here");
}

TEST_F(LocalServerTest, BusyPortIsReported) {
  auto again = serve(io_.get_executor(), dial(), {.socks_port = server_->socks_port()});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().text().starts_with(fmt::format("Не удалось занять порт {}: ", server_->socks_port())))
      << again.error().text();
}

TEST_F(LocalServerTest, DescriptorsComeBackWhenClientsAreDone) {
  Origin origin("o");
  TcpService echo_service(echo);
  const auto before = fixtures::open_descriptors();
  const auto url = fmt::format("http://127.0.0.1:{}/", origin.port());
  const auto proxy = fmt::format("http://127.0.0.1:{}", http());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(curl({"--socks5-hostname", fmt::format("127.0.0.1:{}", socks()), url}).status, 0);
    EXPECT_EQ(curl({"-x", proxy, url}).status, 0);
    EXPECT_EQ(curl({"-p", "-x", proxy, url}).status, 0);
  }
  // A client that goes away in the middle of a relay.
  {
    Fd fd(connect_to("127.0.0.1", socks()));
    send_all(fd.get(), socks_connect("127.0.0.1", echo_service.port()));
    ASSERT_EQ(read_exact(fd.get(), 12).size(), 12u);
  }
  (void)exchange(socks(), socks_connect("nowhere", 1));
  EXPECT_TRUE(eventually([&] { return fixtures::open_descriptors() == before; })) << fixtures::open_descriptors() << " vs " << before;
}

TEST_F(LocalServerTest, VlessAnswerInPiecesThenBulkBothWays) {
  // The server's answer comes one piece at a time ahead of its data: the stream must drop
  // exactly the answer and then pass every byte, also once the relay moves them in the kernel.
  const std::string id = "b831381d-6324-4d53-ad4f-8cda48b30811";
  const std::string up = random_bytes(4 << 20, 1), down = random_bytes(4 << 20, 2);
  const auto header = vless::request(vless::uuid_bytes(id).value(), Target::name("127.0.0.1"), 7);
  ASSERT_TRUE(header);
  std::string got_header, got_up;
  auto peer = fixtures::ScriptedPeer::start([&](fixtures::PeerConn& c) {
    got_header = c.read(header->size());
    got_up = c.read(up.size());
    for (std::string_view piece : {std::string_view("\x00", 1), std::string_view("\x02"), std::string_view("a")}) {
      c.write(piece);
      std::this_thread::sleep_for(30ms);
    }
    c.write("b" + down.substr(0, 1000));
    std::this_thread::sleep_for(30ms);
    c.write(std::string_view(down).substr(1000));
    c.shutdown_send();
  });
  ASSERT_TRUE(peer);
  auto link = vless::parse(fmt::format("vless://{}@127.0.0.1:{}", id, (*peer)->port()));
  ASSERT_TRUE(link);
  auto upstream = std::make_shared<const Upstream>(Upstream{*link});
  auto served = serve(io_.get_executor(), [upstream](Target target, std::uint16_t port) {
    return connect(upstream, std::move(target), port);
  });
  ASSERT_TRUE(served) << served.error().text();

  Fd fd(connect_to("127.0.0.1", (*served)->socks_port()));
  send_all(fd.get(), socks_connect("127.0.0.1", 7));
  EXPECT_EQ(hex(read_exact(fd.get(), 12)), "050005000001000000000000");
  send_all(fd.get(), up);
  bool ended = false;
  const std::string back = read_to_end(fd.get(), &ended);
  EXPECT_TRUE(ended);
  ASSERT_TRUE((*peer)->wait());
  EXPECT_EQ(hex(got_header), hex(*header));
  EXPECT_TRUE(got_up == up) << got_up.size() << " bytes of " << up.size();
  EXPECT_TRUE(back == down) << back.size() << " bytes of " << down.size();
}

// Clients that connect and then stall: half a SOCKS5 greeting, a greeting without its
// request, half an HTTP head, nothing at all. Each is dropped once the handshake limit has
// passed, and the proxy gives back every descriptor it took and starts no thread.
TEST_F(LocalServerTest, StalledClientsAreDroppedAtTheHandshakeLimit) {
  restart({.handshake = 300ms, .max_connections = 1000});
  const auto descriptors = fixtures::open_descriptors();
  const auto threads = fixtures::live_threads();
  struct Stall {
    bool socks;
    std::string sent;
    std::string reply;  // what the client gets before the proxy drops it
  };
  const std::vector<Stall> stalls = {
      {true, bytes("05 02 00"), ""},
      {true, bytes("05 01 00"), bytes("05 00")},
      {true, bytes("05 01 00 05 01 00 03 09 6c 6f"), bytes("05 00")},
      {false, "GET http://127.0.0.1:9/ HTTP/1.1\r\nHost: x", ""},
      {false, "", ""},
      {true, "", ""},
  };
  std::vector<Fd> clients;
  for (int round = 0; round < 20; ++round)
    for (const auto& stall : stalls) {
      clients.emplace_back(connect_to("127.0.0.1", stall.socks ? socks() : http()));
      ASSERT_TRUE(clients.back());
      send_all(clients.back().get(), stall.sent);
    }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(i);
    bool ended = false;
    EXPECT_EQ(hex(read_to_end(clients[i].get(), &ended)), hex(stalls[i % stalls.size()].reply));
    EXPECT_TRUE(ended) << "the proxy kept a stalled client";
  }
  clients.clear();
  EXPECT_TRUE(eventually([&] { return fixtures::open_descriptors() == descriptors; }))
      << fixtures::open_descriptors() << " vs " << descriptors;
  EXPECT_EQ(fixtures::live_threads(), threads);
  EXPECT_TRUE(dialled().empty());
  // A client that keeps to the limit is served as before.
  TcpService echo_service(echo);
  Fd fd(connect_to("127.0.0.1", socks()));
  send_all(fd.get(), socks_connect("127.0.0.1", echo_service.port()));
  ASSERT_EQ(read_exact(fd.get(), 12).size(), 12u);
  send_all(fd.get(), "ping");
  EXPECT_EQ(read_exact(fd.get(), 4), "ping");
}

// Past the cap (both listeners together) a client is refused as its protocol says, both
// while a few are heard out and once even those places are taken; a place that comes free
// serves again.
TEST_F(LocalServerTest, PastTheCapClientsAreRefused) {
  restart({.handshake = 20s, .max_connections = 2});
  TcpService echo_service(echo);
  const std::string busy = "Прокси занят: открыто слишком много соединений";
  const std::string http_refusal = fmt::format(
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      busy.size(), busy);
  auto relayed = [&](int port, bool socks_kind) {
    Fd fd(connect_to("127.0.0.1", port));
    if (socks_kind) {
      send_all(fd.get(), socks_connect("127.0.0.1", echo_service.port()));
      EXPECT_EQ(read_exact(fd.get(), 12).size(), 12u);
    } else {
      send_all(fd.get(), fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", echo_service.port()));
      EXPECT_EQ(read_exact(fd.get(), 39), "HTTP/1.1 200 Connection Established\r\n\r\n");
    }
    send_all(fd.get(), "x");
    EXPECT_EQ(read_exact(fd.get(), 1), "x");
    return fd;
  };
  Fd first = relayed(socks(), true);
  Fd second = relayed(http(), false);

  auto refused = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(hex(exchange(socks(), bytes("05 01 00"))), "05ff");
    EXPECT_EQ(exchange(http(), "GET http://127.0.0.1:9/ HTTP/1.1\r\n\r\n"), http_refusal);
  };
  refused("heard out");
  // Clients over the cap that say nothing take every place of those heard out.
  std::vector<Fd> silent;
  for (int i = 0; i < 64; ++i) silent.emplace_back(connect_to("127.0.0.1", i % 2 ? socks() : http()));
  // Each is in a listener's queue once its connect returns; taken once the queues are empty.
  ASSERT_TRUE(eventually([&] { return accept_backlog(socks()) == 0 && accept_backlog(http()) == 0; }))
      << accept_backlog(socks()) << " and " << accept_backlog(http()) << " not taken";
  refused("refused at once");
  silent.clear();
  EXPECT_EQ(dialled().size(), 2u);

  first.reset();
  Fd again;
  ASSERT_TRUE(eventually([&] {
    Fd fd(connect_to("127.0.0.1", socks()));
    send_all(fd.get(), socks_connect("127.0.0.1", echo_service.port()));
    if (read_exact(fd.get(), 2) != bytes("05 00")) return false;
    again = std::move(fd);
    return true;
  }));
  EXPECT_EQ(read_exact(again.get(), 10).size(), 10u);
  send_all(again.get(), "y");
  EXPECT_EQ(read_exact(again.get(), 1), "y");
}

// A listener that fails for good says so; the other one goes on, and a stop leaves no
// error behind.
TEST_F(LocalServerTest, ListenerThatEndsSaysWhy) {
  EXPECT_FALSE(server_->error());
  const int fd = listener_on(http());
  ASSERT_GE(fd, 0);
  ::shutdown(fd, SHUT_RDWR);
  ASSERT_TRUE(eventually([&] { return server_->error().has_value(); }));
  EXPECT_TRUE(server_->error()->starts_with(fmt::format("порт {} больше не принимает подключения: ", http())))
      << *server_->error();
  TcpService echo_service(echo);
  Fd client(connect_to("127.0.0.1", socks()));
  send_all(client.get(), socks_connect("127.0.0.1", echo_service.port()));
  EXPECT_EQ(read_exact(client.get(), 12).size(), 12u);
  server_->stop();
  EXPECT_FALSE(server_->error());
}

// A request to switch protocols goes on as one: once the server answers 101, each side's
// bytes reach the other as they are (those the client sent early included). A server that
// will not switch gives an ordinary single exchange, and the early bytes never reach it.
TEST_F(LocalServerTest, UpgradeIsPassedOnAndJoinedAfter101) {
  const std::string request_head =
      "GET http://127.0.0.1:{}/chat HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Upgrade\r\n"
      "Proxy-Connection: keep-alive\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\n\r\n";
  const std::string forwarded_head =
      "GET /chat HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\nConnection: Upgrade\r\n\r\n";
  const std::string switched = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  std::string head, early, after;
  auto peer = fixtures::ScriptedPeer::start([&](fixtures::PeerConn& c) {
    head = c.read_until("\r\n\r\n");
    c.write(switched + "hi");
    early = c.read(5);
    after = c.read(5);
    c.write("world");
    (void)c.read_to_end();
    c.shutdown_send();
  });
  ASSERT_TRUE(peer);
  Fd fd(connect_to("127.0.0.1", http()));
  send_all(fd.get(), fmt::format(fmt::runtime(request_head), (*peer)->port()) + "early");
  EXPECT_EQ(read_exact(fd.get(), switched.size() + 2), switched + "hi");
  send_all(fd.get(), "hello");
  EXPECT_EQ(read_exact(fd.get(), 5), "world");
  ::shutdown(fd.get(), SHUT_WR);
  bool ended = false;
  EXPECT_EQ(read_to_end(fd.get(), &ended), "");
  EXPECT_TRUE(ended);
  ASSERT_TRUE((*peer)->wait());
  EXPECT_EQ(head, forwarded_head);
  EXPECT_EQ(early, "early");
  EXPECT_EQ(after, "hello");

  std::string rest;
  auto refusing = fixtures::ScriptedPeer::start([&](fixtures::PeerConn& c) {
    head = c.read_until("\r\n\r\n");
    c.write("HTTP/1.1 426 Upgrade Required\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nno");
    rest = c.read_to_end();
  });
  ASSERT_TRUE(refusing);
  const auto reply = exchange(http(), fmt::format(fmt::runtime(request_head), (*refusing)->port()) + "early");
  EXPECT_EQ(reply, "HTTP/1.1 426 Upgrade Required\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
  ASSERT_TRUE((*refusing)->wait());
  EXPECT_EQ(head, forwarded_head);
  EXPECT_EQ(rest, "");
}

// A server's folded header line reaches the client joined by a space; one folded off a
// field the proxy replaces goes with it.
TEST_F(LocalServerTest, FoldedResponseLinesAreJoined) {
  auto peer = fixtures::ScriptedPeer::start([&](fixtures::PeerConn& c) {
    (void)c.read_until("\r\n\r\n");
    c.write("HTTP/1.1 200 OK\r\nX-A: a\r\n\t b\r\nConnection: keep-alive\r\n Transfer-Encoding: chunked\r\n"
            "Content-Length: 2\r\n\r\nok");
    c.shutdown_send();
  });
  ASSERT_TRUE(peer);
  const auto reply = exchange(http(), fmt::format("GET http://127.0.0.1:{}/ HTTP/1.1\r\n\r\n", (*peer)->port()));
  EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nX-A: a b\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
}

TEST(SplitHost, Table) {
  struct Row {
    std::string_view text;
    std::uint16_t default_port;
    Target target;
    std::uint16_t port;
  };
  const Row rows[] = {
      {"example.com:8080", 443, Target::name("example.com"), 8080},
      {"example.com", 443, Target::name("example.com"), 443},
      {"[2001:db8::1]:8443", 443, *Target::ip_literal("2001:db8::1"), 8443},
      {"2001:db8::1", 443, Target::name("2001:db8:"), 1},
      {"[::1]", 80, *Target::ip_literal("::1"), 80},
      {"a:b@c@example.com:81", 80, Target::name("example.com"), 81},
      {"example.com:http", 443, Target::name("example.com"), 443},
      {"example.com:", 443, Target::name("example.com"), 443},
      {"example.com:+82", 443, Target::name("example.com"), 82},
      {"example.com:65536", 443, Target::name("example.com"), 443},
      {"10.1.2.3:22", 443, Target::ipv4({10, 1, 2, 3}), 22},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    auto split = split_host(r.text, r.default_port);
    ASSERT_TRUE(split) << split.error().text();
    EXPECT_EQ(split->first, r.target);
    EXPECT_EQ(split->second, r.port);
  }
  for (std::string_view empty : {"", ":80", "user@", "[]:443"}) {
    auto split = split_host(empty, 443);
    ASSERT_FALSE(split) << empty;
    EXPECT_EQ(split.error().text(), "В запросе к прокси нет адреса");
  }
}

}  // namespace
}  // namespace quorl::proxies
