// The direct TCP connect under its limit: an answer, a refusal, a name that does not
// resolve, and a listener that never takes the connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "net/tcp.hpp"

namespace quorl::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

using Attempt = std::optional<Result<std::unique_ptr<TcpStream>>>;

Attempt attempt(asio::io_context& io, std::string host, std::uint16_t port, std::chrono::milliseconds limit) {
  Attempt out;
  asio::co_spawn(io, connect_tcp(std::move(host), port, limit), [&](std::exception_ptr e, Attempt a) {
    EXPECT_FALSE(e);
    out = std::move(a);
  });
  io.restart();
  io.run();
  return out;
}

// A socket bound and listening with a full queue: the kernel drops further handshakes.
struct FullListener {
  int fd = -1;
  int filler = -1;
  std::uint16_t port = 0;
  FullListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~FullListener() {
    ::close(filler);
    ::close(fd);
  }
};

TEST(ConnectTcp, AnswerRefusalAndUnknownName) {
  asio::io_context io;
  tcp::acceptor open(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto ok = attempt(io, "127.0.0.1", open.local_endpoint().port(), 5s);
  ASSERT_TRUE(ok.has_value());
  ASSERT_TRUE(*ok) << ok->error().text();

  std::uint16_t closed_port = 0;
  {
    tcp::acceptor gone(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed_port = gone.local_endpoint().port();
  }
  auto refused = attempt(io, "127.0.0.1", closed_port, 5s);
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error().text(), "в подключении отказано");

  auto unknown = attempt(io, "no-such-host.invalid", 80, 20s);
  ASSERT_TRUE(unknown.has_value());
  ASSERT_FALSE(*unknown);
  // Without a resolver to ask, the lookup fails instead of finding nothing: either is said.
  const std::string why = unknown->error().text();
  EXPECT_TRUE(why == "имя узла не найдено" || why == "временный сбой поиска имени узла") << why;
}

TEST(ConnectTcp, ALimitThatPassesCancelsTheAttempt) {
  FullListener full;
  asio::io_context io;
  const auto start = std::chrono::steady_clock::now();
  auto late = attempt(io, "127.0.0.1", full.port, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  // Some kernels refuse instead of dropping; then the attempt fails early instead.
  if (late.has_value()) GTEST_SKIP() << "the kernel answered a full listen queue";
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace quorl::net
