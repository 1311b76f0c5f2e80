// Local port forwards through a loopback sshd to TCP services started by the test: bytes
// both ways and the counters, bind failures, refused channels and the error slot, stops
// that end every connection, half-closes, the originator the server sees, and what a
// stopped forward leaves behind.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "forward/forward_fixture.hpp"
#include "ssh/direct_tcpip.hpp"

namespace quorl::forwards::test {
namespace {

// Three clients at once on a port the system chose: each gets its bytes back in full, and
// once they have gone the counters hold three served connections and every byte twice.
TEST_F(Forward, CarriesBytesBothWaysOnAChosenPortAndCountsThem) {
  TcpService service(echo);
  ASSERT_TRUE(service.ok());
  auto tunnel = start(dial(), rule("127.0.0.1", 0, service.port()));
  ASSERT_TRUE(tunnel);
  ASSERT_NE(tunnel->port(), 0);

  constexpr std::size_t kSize = 1 << 20;
  std::vector<std::thread> clients;
  std::vector<std::string> sent(3), got(3);
  for (unsigned i = 0; i < 3; ++i) {
    sent[i] = pattern(kSize, i);
    clients.emplace_back([&, i] {
      Fd fd(connect_to("127.0.0.1", tunnel->port()));
      if (fd) got[i] = round_trip(fd.get(), sent[i]);
    });
  }
  for (auto& c : clients) c.join();
  for (unsigned i = 0; i < 3; ++i) EXPECT_TRUE(got[i] == sent[i]) << "client " << i << " got " << got[i].size();

  const Stats& stats = tunnel->stats();
  EXPECT_TRUE(eventually([&] { return stats.live.load() == 0; }));
  EXPECT_EQ(stats.served.load(), 3u);
  EXPECT_EQ(stats.bytes.load(), 2 * 3 * kSize);
  EXPECT_FALSE(tunnel->error());
  stop(*tunnel);
}

TEST_F(Forward, BindFailuresNameTheAddressAndTheSystemsReason) {
  TcpService taken(nullptr);  // listens, never accepts
  ASSERT_TRUE(taken.ok());
  const int free = fixtures::free_port();
  struct Case {
    std::string addr;
    int port;
    std::string reason;  // after "не выходит занять {addr}:{port}: "; empty: any
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", taken.port(), "адрес уже занят"},
      {"192.0.2.1", free, "адрес недоступен"},
      {"no-such-host.invalid", free, ""},
  };
  auto client = dial();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    auto r = io.run(forwards::start(client, rule(c.addr, c.port, 9)));
    ASSERT_FALSE(r);
    const std::string head = fmt::format("не выходит занять {}:{}: ", c.addr, c.port);
    const std::string text = r.error().text();
    ASSERT_EQ(text.substr(0, head.size()), head) << text;
    if (!c.reason.empty()) {
      EXPECT_EQ(text.substr(head.size()), c.reason);
    }
    EXPECT_GT(text.size(), head.size());
  }
}

// A destination the server cannot reach: the local connection is closed without a byte,
// the error slot names the refusal and nothing is counted; once the destination answers,
// the next connection goes through and empties the slot.
TEST_F(Forward, RefusedChannelSetsTheErrorAndTheNextOpenedOneClearsIt) {
  const int dest = fixtures::free_port();
  auto tunnel = start(dial(), rule("127.0.0.1", 0, dest));
  ASSERT_TRUE(tunnel);
  {
    Fd fd(connect_to("127.0.0.1", tunnel->port()));
    ASSERT_TRUE(fd);
    bool ended = false;
    EXPECT_EQ(read_to_end(fd.get(), &ended), "");
    EXPECT_TRUE(ended);
  }
  auto error = tunnel->error();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("сервер не открыл канал: ")) << *error;
  EXPECT_EQ(*error, "сервер не открыл канал: сервер не смог подключиться к цели: в подключении отказано");
  EXPECT_EQ(tunnel->stats().served.load(), 0u);
  EXPECT_EQ(tunnel->stats().bytes.load(), 0u);
  EXPECT_EQ(tunnel->stats().live.load(), 0u);

  TcpService service(echo, dest);
  ASSERT_TRUE(service.ok());
  Fd fd(connect_to("127.0.0.1", tunnel->port()));
  EXPECT_EQ(round_trip(fd.get(), "ping"), "ping");
  EXPECT_FALSE(tunnel->error());
  EXPECT_EQ(tunnel->stats().served.load(), 1u);
  stop(*tunnel);
}

// A server that forbids forwarding refuses every channel; the forward goes on listening.
TEST_F(Forward, ServerThatForbidsForwardingFillsTheErrorSlot) {
  fixtures::SshdOptions options;
  options.extra_config = {"AllowTcpForwarding no"};
  auto strict = fixtures::Sshd::start(options);
  ASSERT_TRUE(strict) << strict.error().text();
  TcpService service(echo);
  auto tunnel = start(dial((*strict)->port()), rule("127.0.0.1", 0, service.port()));
  ASSERT_TRUE(tunnel);
  for (int i = 0; i < 2; ++i) {
    Fd fd(connect_to("127.0.0.1", tunnel->port()));
    ASSERT_TRUE(fd) << "attempt " << i;
    bool ended = false;
    EXPECT_EQ(read_to_end(fd.get(), &ended), "");
    EXPECT_TRUE(ended);
    auto error = tunnel->error();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "сервер не открыл канал: сервер запретил этот канал");
  }
  EXPECT_EQ(service.accepted(), 0);
  EXPECT_EQ(tunnel->stats().served.load(), 0u);
  stop(*tunnel);
}

// A stop ends the connections that are copying and one whose channel the server has not
// opened yet (its destination never answers), closes the port, and counts nothing wrong.
TEST_F(Forward, StopEndsEveryConnectionAlsoOneStillOpening) {
  TcpService service(echo);
  TcpService stuck(nullptr, 0, 0);  // listens, never accepts, lets one connection wait
  Fd filler(connect_to("127.0.0.1", stuck.port()));
  ASSERT_TRUE(service.ok() && stuck.ok() && filler);
  auto client = dial();
  auto copying = start(client, rule("127.0.0.1", 0, service.port()));
  auto opening = start(client, rule("127.0.0.1", 0, stuck.port()));
  ASSERT_TRUE(copying && opening);

  std::vector<Fd> live;
  for (int i = 0; i < 3; ++i) {
    live.emplace_back(connect_to("127.0.0.1", copying->port()));
    ASSERT_TRUE(send_all(live.back().get(), "hello"));
    ASSERT_EQ(read_exact(live.back().get(), 5), "hello");
  }
  EXPECT_EQ(copying->stats().live.load(), 3u);
  Fd waiting(connect_to("127.0.0.1", opening->port()));
  ASSERT_TRUE(waiting);
  // The server has been asked for the channel and is still connecting.
  const std::string asked = fmt::format("target 127.0.0.1 port {}", stuck.port());
  ASSERT_TRUE(eventually([&] { return sshd_->log().find(asked) != std::string::npos; })) << sshd_->log();

  const int port = copying->port();
  stop(*copying);
  stop(*opening);
  for (auto& fd : live) {
    bool ended = false;
    read_to_end(fd.get(), &ended);
    EXPECT_TRUE(ended);
  }
  bool ended = false;
  EXPECT_EQ(read_to_end(waiting.get(), &ended), "");
  EXPECT_TRUE(ended);
  EXPECT_TRUE(eventually([&] { return copying->stats().live.load() == 0; }));
  EXPECT_TRUE(eventually([&] { return service.open_connections() == 0; }));
  EXPECT_EQ(Fd(connect_to("127.0.0.1", port)).get(), -1);
  EXPECT_FALSE(opening->error());
  EXPECT_EQ(opening->stats().served.load(), 0u);
}

// The client ends its sending first; the reply the service sends after that arrives whole.
TEST_F(Forward, HalfClosingClientGetsTheWholeReply) {
  const std::string reply = pattern(300 * 1024, 7);
  TcpService service(answer_after_end(reply));
  auto tunnel = start(dial(), rule("127.0.0.1", 0, service.port()));
  ASSERT_TRUE(tunnel);
  Fd fd(connect_to("127.0.0.1", tunnel->port()));
  ASSERT_TRUE(send_all(fd.get(), "GET / HTTP/1.0\r\n\r\n"));
  ::shutdown(fd.get(), SHUT_WR);
  bool ended = false;
  const std::string got = read_to_end(fd.get(), &ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(got.size(), reply.size());
  EXPECT_TRUE(got == reply);
  stop(*tunnel);
}

// A service that sends far more than the queues hold to a client that does not read for a
// while: the channel is held back, nothing is lost or reordered, and it all arrives.
TEST_F(Forward, SlowReaderGetsEverythingInOrder) {
  const std::string data = pattern(24 << 20, 3);
  TcpService service([&](int fd) {
    send_all(fd, data);
    ::shutdown(fd, SHUT_WR);
    (void)read_to_end(fd);
  });
  auto tunnel = start(dial(), rule("127.0.0.1", 0, service.port()));
  ASSERT_TRUE(tunnel);
  Fd fd(connect_to("127.0.0.1", tunnel->port()));
  ASSERT_TRUE(fd);
  // Long pauses fill every queue; short ones make the channel stop and go many times while
  // the server keeps sending.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string got;
  while (got.size() < data.size() / 2) {
    std::string piece = read_exact(fd.get(), 64 * 1024);
    if (piece.empty()) break;
    got += piece;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  got += read_to_end(fd.get());
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  stop(*tunnel);
}

// The other way round: a client that sends far more than the channel's window to a service
// that reads slowly is held back and loses nothing; the service's verdict comes back.
TEST_F(Forward, SlowServiceGetsEverythingTheClientSendsInOrder) {
  const std::string data = pattern(24 << 20, 5);
  std::atomic<std::size_t> taken{0};
  TcpService service([&](int fd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string got;
    for (;;) {
      std::string piece = read_exact(fd, 64 * 1024);
      if (piece.empty()) break;
      got += piece;
      taken = got.size();
      if (got.size() < data.size() / 2) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    send_all(fd, got == data ? "same" : fmt::format("got {} bytes", got.size()));
  });
  auto tunnel = start(dial(), rule("127.0.0.1", 0, service.port()));
  ASSERT_TRUE(tunnel);
  Fd fd(connect_to("127.0.0.1", tunnel->port()));
  ASSERT_TRUE(fd);
  std::thread sender([&] {
    send_all(fd.get(), data);
    ::shutdown(fd.get(), SHUT_WR);
  });
  // The verdict comes once the service has read everything, which on a loaded machine can
  // take longer than one silent wait: the wait goes on while the service makes headway.
  bool ended = false;
  std::string verdict;
  for (std::size_t seen = 0;;) {
    verdict += read_to_end(fd.get(), &ended);
    if (ended || taken.load() == seen) break;
    seen = taken.load();
  }
  if (!ended) ::shutdown(fd.get(), SHUT_RDWR);  // a stalled sender gives up too
  sender.join();
  EXPECT_EQ(verdict, "same");
  EXPECT_TRUE(ended);
  EXPECT_TRUE(eventually([&] { return tunnel->stats().bytes.load() == data.size() + 4; }))
      << tunnel->stats().bytes.load();
  stop(*tunnel);
}

// A service that answers each request with a burst the server cuts into packets of the
// largest size and then waits: the forward holds such packets back for more of the stream,
// but only a while, so every burst arrives although nothing follows it.
TEST_F(Forward, BurstOfFullPacketsFollowedBySilenceArrives) {
  const std::string burst = pattern(96 * 1024, 4);  // three packets of the largest size
  TcpService service([&](int fd) {
    char request;
    while (readable(fd) && ::recv(fd, &request, 1, 0) == 1)
      if (!send_all(fd, burst)) return;
  });
  auto tunnel = start(dial(), rule("127.0.0.1", 0, service.port()));
  ASSERT_TRUE(tunnel);
  Fd fd(connect_to("127.0.0.1", tunnel->port()));
  ASSERT_TRUE(fd);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(send_all(fd.get(), "?"));
    EXPECT_TRUE(read_exact(fd.get(), burst.size()) == burst);
  }
  stop(*tunnel);
}

// However a forwarded connection ends (the service closes or resets it, the client stops
// reading and goes away, many end at once), its descriptors on every side are given back
// while the forward goes on.
TEST_F(Forward, EveryWayAConnectionEndsGivesBackItsDescriptors) {
  const std::string flood = pattern(1 << 20, 8);
  TcpService service([&](int fd) {
    char what = 0;
    if (!readable(fd) || ::recv(fd, &what, 1, 0) != 1) return;
    switch (what) {
      case 'c':  // a reply, then the end
        send_all(fd, "bye");
        return;
      case 'r': {  // a reset
        linger abrupt{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        return;
      }
      case 'f':  // more than every queue on the way holds, until the client is gone
        while (send_all(fd, flood)) {
        }
        return;
      default:  // an echo, of this byte too
        if (send_all(fd, std::string(1, what))) echo(fd);
    }
  });
  auto tunnel = start(dial(), rule("127.0.0.1", 0, service.port()));
  ASSERT_TRUE(tunnel);
  const int port = tunnel->port();
  {
    Fd first(connect_to("127.0.0.1", port));
    EXPECT_EQ(round_trip(first.get(), "e"), "e");
  }
  ASSERT_TRUE(eventually([&] { return tunnel->stats().live.load() == 0 && service.open_connections() == 0; }));
  const std::size_t fds = fixtures::open_descriptors();

  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"the service closes after its reply",
       [&] {
         Fd fd(connect_to("127.0.0.1", port));
         ASSERT_TRUE(send_all(fd.get(), "c"));
         bool ended = false;
         EXPECT_EQ(read_to_end(fd.get(), &ended), "bye");
         EXPECT_TRUE(ended);
       }},
      {"the service resets the connection",
       [&] {
         Fd fd(connect_to("127.0.0.1", port));
         ASSERT_TRUE(send_all(fd.get(), "r"));
         bool ended = false;
         read_to_end(fd.get(), &ended);
         EXPECT_TRUE(ended);
       }},
      {"the client stops reading and goes away",
       [&] {
         Fd fd(connect_to("127.0.0.1", port));
         ASSERT_TRUE(send_all(fd.get(), "f"));
         EXPECT_EQ(read_exact(fd.get(), 64 * 1024).size(), 64u * 1024);
         // Everything on the way fills up while nobody reads; then the client leaves with
         // bytes unread.
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
       }},
      {"fifty connections end at once",
       [&] {
         std::vector<Fd> clients;
         for (int i = 0; i < 50; ++i) {
           clients.emplace_back(connect_to("127.0.0.1", port));
           ASSERT_TRUE(send_all(clients.back().get(), "e"));
         }
         for (auto& c : clients) ASSERT_EQ(read_exact(c.get(), 1), "e");
         EXPECT_EQ(tunnel->stats().live.load(), 50u);
         for (auto& c : clients) ::shutdown(c.get(), SHUT_RDWR);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    EXPECT_TRUE(eventually([&] { return tunnel->stats().live.load() == 0; })) << tunnel->stats().live.load();
    EXPECT_TRUE(eventually([&] { return service.open_connections() == 0; })) << service.open_connections();
    EXPECT_TRUE(eventually([&] { return fixtures::open_descriptors() == fds; }))
        << fixtures::open_descriptors() << " vs " << fds;
  }
  // And the forward still carries connections.
  Fd last(connect_to("127.0.0.1", port));
  EXPECT_EQ(round_trip(last.get(), "still"), "still");
  stop(*tunnel);
}

// A service that speaks first (a greeting before the client says anything, as mail and SSH
// servers do) is heard, and the conversation goes on after it.
TEST_F(Forward, ServiceThatSpeaksFirstIsHeard) {
  const std::string greeting = pattern(100 * 1024, 9);
  TcpService service([&](int fd) {
    send_all(fd, greeting);
    echo(fd);
  });
  auto tunnel = start(dial(), rule("127.0.0.1", 0, service.port()));
  ASSERT_TRUE(tunnel);
  Fd fd(connect_to("127.0.0.1", tunnel->port()));
  ASSERT_TRUE(fd);
  EXPECT_TRUE(read_exact(fd.get(), greeting.size()) == greeting);
  EXPECT_EQ(round_trip(fd.get(), "after the greeting"), "after the greeting");
  stop(*tunnel);
}

// A client that goes away abruptly (a reset, mid-transfer) ends its connection at once: the
// service sees its end and the forward counts nothing live, while other connections go on.
TEST_F(Forward, ClientResetEndsItsConnectionOnly) {
  TcpService service(echo);
  auto tunnel = start(dial(), rule("127.0.0.1", 0, service.port()));
  ASSERT_TRUE(tunnel);
  Fd other(connect_to("127.0.0.1", tunnel->port()));
  ASSERT_TRUE(send_all(other.get(), "still here"));
  ASSERT_EQ(read_exact(other.get(), 10), "still here");
  {
    Fd fd(connect_to("127.0.0.1", tunnel->port()));
    ASSERT_TRUE(send_all(fd.get(), pattern(1 << 20, 2)));
    ASSERT_FALSE(read_exact(fd.get(), 1000).empty());
    linger abrupt{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  }
  EXPECT_TRUE(eventually([&] { return service.open_connections() == 1; })) << service.open_connections();
  EXPECT_TRUE(eventually([&] { return tunnel->stats().live.load() == 1; })) << tunnel->stats().live.load();
  EXPECT_EQ(round_trip(other.get(), "and going on"), "and going on");
  stop(*tunnel);
}

// A wait on a channel stream gives way to a time limit (Asio cancellation), and the stream
// goes on carrying bytes afterwards.
TEST_F(Forward, ChannelStreamWaitGivesWayToCancellation) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  TcpService service(echo);
  auto stream = io.run(ssh::open_direct_tcpip(dial(), {"127.0.0.1", static_cast<std::uint16_t>(service.port()),
                                                       "127.0.0.1", 1}));
  ASSERT_TRUE(stream) << stream.error().text();
  net::Duplex& s = **stream;
  auto raced = asio::co_spawn(
      io.io(),
      [&s]() -> asio::awaitable<std::string> {
        char buf[16];
        asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
        auto first = co_await (s.read_some(buf) || limit.async_wait(asio::use_awaitable));
        if (first.index() == 1) co_return "time limit";
        auto& read = std::get<0>(first);
        co_return read ? "read " + std::to_string(*read) : read.error().text();
      },
      asio::use_future);
  ASSERT_EQ(raced.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read ignored the cancellation";
  EXPECT_EQ(raced.get(), "time limit");
  auto echoed = io.run([&s]() -> asio::awaitable<std::string> {
    auto written = co_await s.write_all("after");
    if (!written) co_return written.error().text();
    std::string got;
    char buf[16];
    while (got.size() < 5) {
      auto n = co_await s.read_some(buf);
      if (!n || *n == 0) break;
      got.append(buf, *n);
    }
    co_return got;
  }());
  EXPECT_EQ(echoed, "after");
}

// The channel announces the local client's address and port; IPv6 without brackets.
TEST_F(Forward, ServerSeesTheLocalClientAsOriginator) {
  TcpService service(echo);
  auto client = dial();
  for (const std::string addr : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(addr);
    auto tunnel = io.run(forwards::start(client, rule(addr, 0, service.port())));
    if (!tunnel && addr == "::1") continue;  // no IPv6 loopback on this machine
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    Fd fd(connect_to(addr, (*tunnel)->port()));
    ASSERT_TRUE(fd);
    EXPECT_EQ(round_trip(fd.get(), "x"), "x");
    const std::string seen = fmt::format("originator {} port {},", addr, local_port(fd.get()));
    EXPECT_TRUE(eventually([&] { return sshd_->log().find(seen) != std::string::npos; })) << seen;
    stop(**tunnel);
  }
}

// Once stopped and let go, a forward that carried connections leaves no descriptor and no
// thread of this process behind (the SSH connection's thread included).
TEST_F(Forward, StoppedForwardLeavesNoDescriptorOrThreadBehind) {
  TcpService service(echo);
  // The loop's resolver keeps a thread from its first use on: let it start before counting.
  dial();
  const std::size_t fds = fixtures::open_descriptors();
  const std::size_t threads = fixtures::live_threads();
  {
    auto tunnel = start(dial(), rule("127.0.0.1", 0, service.port()));
    ASSERT_TRUE(tunnel);
    std::vector<Fd> open;
    for (int i = 0; i < 3; ++i) {
      open.emplace_back(connect_to("127.0.0.1", tunnel->port()));
      ASSERT_TRUE(send_all(open.back().get(), "hi"));
      ASSERT_EQ(read_exact(open.back().get(), 2), "hi");
    }
    Fd done(connect_to("127.0.0.1", tunnel->port()));
    EXPECT_EQ(round_trip(done.get(), "bye"), "bye");
    stop(*tunnel);
    for (auto& fd : open) read_to_end(fd.get());
    EXPECT_TRUE(eventually([&] { return tunnel->stats().live.load() == 0; }));
  }
  EXPECT_TRUE(eventually([&] { return service.open_connections() == 0; }));
  EXPECT_TRUE(eventually([&] { return fixtures::open_descriptors() == fds; }))
      << fixtures::open_descriptors() << " vs " << fds;
  EXPECT_TRUE(eventually([&] { return fixtures::live_threads() == threads; }))
      << fixtures::live_threads() << " vs " << threads;
}

// A loop that goes while a dropped forward's stop still waits in it, the connection copying:
// its owner ends the SSH connections first, so no connection thread is left behind holding
// the copy's wait, which would keep the connection up for good and, once the copy ended,
// wake into the freed loop.
TEST_F(Forward, LoopThatGoesBeforeTheStopRunsLeavesNothingBehind) {
  TcpService service(echo);
  ASSERT_TRUE(service.ok());
  dial();  // the suite's loop has its resolver's thread before counting
  const std::size_t threads = fixtures::live_threads();
  auto loop = std::make_unique<IoThread>();
  ssh::ConnectOptions options;
  options.check_host_key = trust.check();
  options.connections = loop->connections();
  auto client = loop->run(ssh::connect(test_host(sshd_->port()), password_secrets(), std::nullopt, options));
  ASSERT_TRUE(client) << client.error().text();
  auto tunnel = loop->run(forwards::start(*client, rule("127.0.0.1", 0, service.port())));
  ASSERT_TRUE(tunnel) << tunnel.error().text();
  Fd fd(connect_to("127.0.0.1", (*tunnel)->port()));
  ASSERT_TRUE(send_all(fd.get(), "hi"));
  ASSERT_EQ(read_exact(fd.get(), 2), "hi");

  // The loop is held until it is told to stop, so the stop posted there never runs.
  boost::asio::post(loop->io(), [&io = loop->io()] {
    while (!io.stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  tunnel->reset();
  client->reset();
  loop.reset();
  EXPECT_TRUE(eventually([&] { return fixtures::live_threads() == threads; }))
      << fixtures::live_threads() << " vs " << threads;
  // The local client's end: a copy still running would now end and deliver.
  bool ended = false;
  read_to_end(fd.get(), &ended);
  EXPECT_TRUE(ended);
  fd = Fd();
  EXPECT_TRUE(eventually([&] { return service.open_connections() == 0; }));
}

}  // namespace
}  // namespace quorl::forwards::test
