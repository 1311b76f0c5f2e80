// A Duplex handed to a library as a descriptor: bytes pass both ways, each end of sending
// is passed on on its own, and whichever side goes first (the descriptor's holder, the far
// end of the stream, or the bridge's owner letting it go) closes the rest, leaving no
// descriptor behind.
#include <sys/socket.h>

#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "fixtures/process.hpp"
#include "forward/loopback.hpp"
#include "net/socket_bridge.hpp"
#include "net/tcp_socket.hpp"

namespace quorl::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using quorl::testing::Fd;

// A bridge over an accepted TCP connection whose far end the test holds, with the loop
// on two threads as the engine runs it.
class Bridged {
 public:
  Bridged() {
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    far = Fd(quorl::testing::connect_to("127.0.0.1", acceptor.local_endpoint().port()));
    tcp::socket socket(io_);
    acceptor.accept(socket);
    auto bridged = bridge_to_fd(io_.get_executor(), make_tcp_stream(std::move(socket)));
    EXPECT_TRUE(bridged) << bridged.error().text();
    if (bridged) {
      fd = Fd(bridged->fd);
      bridge = std::move(bridged->bridge);
    }
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // Without the work guard the threads return once nothing is left to run: a pump that
  // never ended would hold them here.
  ~Bridged() {
    bridge.reset();
    work_.reset();
    for (auto& t : threads_) t.join();
  }

  Fd far;  // the stream's far end
  Fd fd;   // the descriptor the library would hold
  std::unique_ptr<SocketBridge> bridge;

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

TEST(SocketBridge, BytesPassBothWaysAndEachEndOfSendingOnItsOwn) {
  const auto before = fixtures::open_descriptors();
  {
    Bridged b;
    const std::string out(200'000, 'o'), in(300'000, 'i');
    // The far end sends everything and ends its sending; the descriptor's side answers only
    // after that end reached it, so its way out must stay open.
    std::string at_fd, at_far;
    bool fd_ended = false, far_ended = false;
    std::thread far([&] {
      EXPECT_TRUE(quorl::testing::send_all(b.far.get(), in));
      ::shutdown(b.far.get(), SHUT_WR);
      at_far = quorl::testing::read_to_end(b.far.get(), &far_ended);
    });
    at_fd = quorl::testing::read_to_end(b.fd.get(), &fd_ended);
    EXPECT_TRUE(quorl::testing::send_all(b.fd.get(), out));
    b.fd.reset();  // the library closes its descriptor: the stream ends
    far.join();
    EXPECT_TRUE(fd_ended);
    EXPECT_TRUE(far_ended);
    EXPECT_TRUE(at_fd == in) << at_fd.size();
    EXPECT_TRUE(at_far == out) << at_far.size();
  }
  EXPECT_TRUE(fixtures::wait_until([&] { return fixtures::open_descriptors() == before; }));
}

// Whoever goes first, the other sides see their connection end and the bridge's
// descriptors go, while the bridge itself is still held (unless letting it go is what
// ends it).
TEST(SocketBridge, TheFirstSideToGoEndsTheRest) {
  enum class First { Owner, Descriptor, FarEnd };
  struct Case {
    const char* name;
    First first;
  };
  const Case cases[] = {{"the owner lets the bridge go", First::Owner},
                        {"the library closes its descriptor", First::Descriptor},
                        {"the far end resets", First::FarEnd}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = fixtures::open_descriptors();
    {
      Bridged b;
      // Both sides idle, each waiting on its read.
      ASSERT_TRUE(quorl::testing::send_all(b.far.get(), "ping"));
      EXPECT_EQ(quorl::testing::read_exact(b.fd.get(), 4), "ping");
      const auto opened = fixtures::open_descriptors();
      switch (c.first) {
        case First::Owner:
          b.bridge.reset();
          break;
        case First::Descriptor:
          b.fd.reset();
          break;
        case First::FarEnd: {
          linger abort{1, 0};
          ::setsockopt(b.far.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
          b.far.reset();
          break;
        }
      }
      bool ended = false;
      if (b.far) {
        (void)quorl::testing::read_to_end(b.far.get(), &ended);
        EXPECT_TRUE(ended) << "the stream stayed open";
      }
      if (b.fd) {
        (void)quorl::testing::read_to_end(b.fd.get(), &ended);
        EXPECT_TRUE(ended) << "the descriptor stayed open";
      }
      // The bridge's end of the pair and the stream went with its pump, besides what the
      // test closed itself.
      const std::size_t left = opened - 2 - (b.far ? 0 : 1) - (b.fd ? 0 : 1);
      EXPECT_TRUE(fixtures::wait_until([&] { return fixtures::open_descriptors() == left; }))
          << fixtures::open_descriptors() << " open, " << left << " expected";
    }
    EXPECT_TRUE(fixtures::wait_until([&] { return fixtures::open_descriptors() == before; }));
  }
}

}  // namespace
}  // namespace quorl::net
