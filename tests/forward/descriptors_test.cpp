// A listener that runs out of descriptors, in a program of its own: the process has no
// descriptor to spare for a while, which no other test should share.
#include <sys/resource.h>

#include <vector>

#include "fixtures/process.hpp"
#include "forward/forward_fixture.hpp"
#include "forward/log_watch.hpp"

namespace quorl::forwards::test {
namespace {

// While the process has no descriptor to spare, the listener cannot take a connection; it
// waits and tries again, and the connection is served once descriptors are free again.
TEST_F(Forward, AcceptGoesOnAfterRunningOutOfDescriptors) {
  LogWatch log;
  TcpService service(echo);
  auto tunnel = start(dial(), rule("127.0.0.1", 0, service.port()));
  ASSERT_TRUE(tunnel);
  const std::size_t held = fixtures::open_descriptors();
  // One connection first: UBSan checks an object's type through a pipe the first time it
  // meets it, which it could not open while no descriptor is free.
  {
    Fd first(connect_to("127.0.0.1", tunnel->port()));
    ASSERT_EQ(round_trip(first.get(), "early"), "early");
  }
  ASSERT_TRUE(eventually([&] { return tunnel->stats().live.load() == 0 && service.open_connections() == 0; }));
  // The connection's task lets go of its socket a little after the count drops; a socket
  // still held here would leave the listener a descriptor once it went.
  ASSERT_TRUE(eventually([&] { return fixtures::open_descriptors() == held; }))
      << fixtures::open_descriptors() << " open, " << held << " before";
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(fd);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // No new descriptor from here on: the limit comes down to the number open now and the
  // fillers take whatever numbers below it are free (a descriptor numbered above a lowered
  // limit stays usable; only new ones are refused).
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(fixtures::open_descriptors());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<Fd> fillers;  // take the free numbers below the limit too
  for (int f; (f = ::dup(fd.get())) >= 0;) fillers.emplace_back(f);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(tunnel->port());
  const bool connected = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const bool refused = connected && log.saw("подключение не принято");
  fillers.clear();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(refused) << "the listener never met the lack of descriptors";
  EXPECT_EQ(round_trip(fd.get(), "late"), "late");
  EXPECT_TRUE(tunnel->accepting());
  EXPECT_FALSE(tunnel->error());
  stop(*tunnel);
}

}  // namespace
}  // namespace quorl::forwards::test
