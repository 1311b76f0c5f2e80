// The local proxy against real clients on loopback: curl through SOCKS5, a plain HTTP
// proxy request and CONNECT; raw sockets for the exact reply bytes, the refusals (nothing
// dialled), bytes sent ahead of a reply, one exchange per plain connection; the ports
// after stop; descriptors given back once clients are done; a VLESS upstream whose answer
// comes in pieces, then bulk both ways.
#include <dirent.h>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "fixtures/process.hpp"
#include "fixtures/scripted_peer.hpp"
#include "forward/loopback.hpp"
#include "net/tcp.hpp"
#include "proxy/local_server.hpp"
#include "proxy/upstream.hpp"
#include "proxy_test_support.hpp"

namespace quorl::proxy {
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
}  // namespace quorl::proxy
