#include "net/relay.hpp"

#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "net/kernel_copy.hpp"

namespace quorl::net {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

struct Copy {
  Duplex& a;
  Duplex& b;
  std::atomic<std::uint64_t>* bytes;
  std::optional<Error> error;

  void abort(Error e) {
    if (error) return;
    error = std::move(e);
    a.close();
    b.close();
  }
};

// One direction: copies until `from` ends, then passes the end on to `to`. While both
// sides are plain TCP the kernel moves the bytes; otherwise they go through a buffer,
// made the first time one is needed.
asio::awaitable<void> one_way(Copy& c, Duplex& from, Duplex& to, std::size_t buffer_size) {
  co_await asio::this_coro::throw_if_cancelled(false);
  std::vector<char> buffer;
  bool kernel = true;
  for (;;) {
    TcpStream* in = kernel ? from.plain_reads() : nullptr;
    TcpStream* out = in ? to.plain_writes() : nullptr;
    if (out) {
      auto moving = kernel_copy(*in, *out, c.bytes);
      auto moved = co_await std::move(moving);
      if (moved) {
        if (!*moved) {
          c.abort(moved->error());
          co_return;
        }
        break;
      }
      kernel = false;
    }
    if (buffer.empty()) buffer.resize(buffer_size);
    // Awaitables are named before they are awaited: g++ 12 mishandles temporaries there.
    auto reading = from.read_some(std::span<char>(buffer));
    auto n = co_await std::move(reading);
    if (!n) {
      c.abort(n.error());
      co_return;
    }
    if (*n == 0) break;
    auto writing = to.write_all(std::string_view(buffer.data(), *n));
    auto written = co_await std::move(writing);
    if (!written) {
      c.abort(written.error());
      co_return;
    }
    if (c.bytes) c.bytes->fetch_add(*n, std::memory_order_relaxed);
  }
  // Its result does not matter: a side that is really gone fails the other direction.
  auto ending = to.shutdown_send();
  (void)co_await std::move(ending);
}

}  // namespace

asio::awaitable<Status> relay(Duplex& a, Duplex& b, std::size_t buffer_size, std::atomic<std::uint64_t>* bytes) {
  Copy c{a, b, bytes, std::nullopt};
  auto both = one_way(c, a, b, buffer_size) && one_way(c, b, a, buffer_size);
  co_await std::move(both);
  if (c.error) co_return fail(std::move(*c.error));
  co_return Status{};
}

}  // namespace quorl::net
