/*
 * Loops over partial reads until a buffer is full, and screens text for bytes that break lines.
 */
#include "proxies/io.hpp"

namespace quorl::proxies {

boost::asio::awaitable<Status> read_exact(net::Duplex& stream, std::span<char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    auto n = co_await stream.read_some(out.subspan(got));
    QCO_CHECK(n);
    if (*n == 0) co_return fail(kEarlyEof);
    got += *n;
  }
  co_return Status{};
}

// The explicit length 3 keeps the NUL in the search set.
bool breaks_line(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

}  // namespace quorl::proxies
