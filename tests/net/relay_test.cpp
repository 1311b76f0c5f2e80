// The both-ways copy between two TCP connections, through the kernel (both sides plain
// TCP) and through the buffer (a side that hides its socket), with the same outcomes:
// every byte in order each way, each end of sending passed on on its own, the byte count,
// a reset on either side closing the other, and no descriptor left behind.
#include <sys/socket.h>

#include <future>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "fixtures/process.hpp"
#include "forward/loopback.hpp"
#include "net/relay.hpp"
#include "net/tcp_socket.hpp"

namespace quorl::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using quorl::testing::Fd;

// Passes everything on but never shows its socket, as a TLS or WebSocket stream would.
class Hidden final : public Duplex {
 public:
  explicit Hidden(DuplexPtr inner) : inner_(std::move(inner)) {}
  asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override {
    co_return co_await inner_->read_some(buffer);
  }
  asio::awaitable<Status> write_all(std::string_view data) override { co_return co_await inner_->write_all(data); }
  asio::awaitable<Status> shutdown_send() override { co_return co_await inner_->shutdown_send(); }
  void close() override { inner_->close(); }

 private:
  DuplexPtr inner_;
};

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

void reset(Fd& fd) {
  linger abort{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  fd.reset();
}

struct Mode {
  const char* name;
  bool hide_a;
  bool hide_b;
};
const Mode kModes[] = {{"kernel", false, false}, {"a hidden", true, false}, {"b hidden", false, true},
                       {"buffer", true, true}};

// A relay between two accepted connections, a and b, whose far ends the test holds.
class Relayed {
 public:
  explicit Relayed(const Mode& mode) {
    a_ = accept(mode.hide_a, a_client);
    b_ = accept(mode.hide_b, b_client);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    // Both directions on one strand, as every caller runs a relay.
    done = asio::co_spawn(asio::make_strand(io_), relay(*a_, *b_, 65536, &bytes), asio::use_future);
  }
  ~Relayed() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  Fd a_client, b_client;
  std::atomic<std::uint64_t> bytes{0};
  std::future<Status> done;

 private:
  DuplexPtr accept(bool hide, Fd& client) {
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client = Fd(quorl::testing::connect_to("127.0.0.1", acceptor.local_endpoint().port()));
    tcp::socket socket(io_);
    acceptor.accept(socket);
    DuplexPtr stream = make_tcp_stream(std::move(socket));
    return hide ? std::make_unique<Hidden>(std::move(stream)) : std::move(stream);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  DuplexPtr a_, b_;
  std::vector<std::thread> threads_;
};

TEST(Relay, EveryByteEachWayAndEachEndOnItsOwn) {
  const std::string to_b = noise(8 << 20, 1), to_a = noise((3 << 20) + 17, 2);
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const auto before = fixtures::open_descriptors();
    {
      Relayed r(mode);
      // a sends everything and ends its sending; b answers only after that end reached it,
      // so the way back must stay open after the first one closed.
      std::string at_a, at_b;
      bool a_ended = false, b_ended = false;
      std::thread a([&] {
        EXPECT_TRUE(quorl::testing::send_all(r.a_client.get(), to_b));
        ::shutdown(r.a_client.get(), SHUT_WR);
        at_a = quorl::testing::read_to_end(r.a_client.get(), &a_ended);
      });
      std::thread b([&] {
        at_b = quorl::testing::read_to_end(r.b_client.get(), &b_ended);
        EXPECT_TRUE(quorl::testing::send_all(r.b_client.get(), to_a));
        ::shutdown(r.b_client.get(), SHUT_WR);
      });
      a.join();
      b.join();
      EXPECT_TRUE(a_ended);
      EXPECT_TRUE(b_ended);
      EXPECT_TRUE(at_b == to_b) << at_b.size() << " bytes of " << to_b.size();
      EXPECT_TRUE(at_a == to_a) << at_a.size() << " bytes of " << to_a.size();
      ASSERT_EQ(r.done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      auto status = r.done.get();
      EXPECT_TRUE(status) << status.error().text();
      EXPECT_EQ(r.bytes.load(), to_b.size() + to_a.size());
    }
    EXPECT_EQ(fixtures::open_descriptors(), before);
  }
}

TEST(Relay, AResetOnEitherSideClosesTheOther) {
  for (const auto& mode : kModes) {
    SCOPED_TRACE(mode.name);
    const auto before = fixtures::open_descriptors();
    for (bool at_a : {true, false}) {
      SCOPED_TRACE(at_a ? "reset at a" : "reset at b");
      Relayed r(mode);
      Fd& gone = at_a ? r.a_client : r.b_client;
      Fd& left = at_a ? r.b_client : r.a_client;
      // The side that stays keeps sending until the relay closes its connection.
      std::thread sender([&] {
        const std::string chunk = noise(1 << 20, 3);
        while (quorl::testing::send_all(left.get(), chunk)) {
        }
      });
      reset(gone);
      ASSERT_EQ(r.done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      EXPECT_FALSE(r.done.get());
      sender.join();
    }
    EXPECT_EQ(fixtures::open_descriptors(), before);
  }
}

}  // namespace
}  // namespace quorl::net
