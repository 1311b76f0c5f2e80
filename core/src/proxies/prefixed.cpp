/*
 * Puts bytes already read from a connection back in front of it: reads drain the leftover first
 * and then pass to the inner stream, while writes and closing go straight through.
 */
#include "proxies/prefixed.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace quorl::proxies {

PrefixedStream::PrefixedStream(net::DuplexPtr inner, std::string leftover)
    : inner_(std::move(inner)), leftover_(std::move(leftover)) {}

boost::asio::awaitable<Result<std::size_t>> PrefixedStream::read_some(std::span<char> buffer) {
  if (position_ < leftover_.size()) {
    // With 10 bytes left over and a 4-byte buffer, reads return 4, 4 and 2; a read doesn't mix
    // leftover with fresh bytes, so it needn't wait on the inner stream.
    std::size_t n = std::min(buffer.size(), leftover_.size() - position_);
    std::memcpy(buffer.data(), leftover_.data() + position_, n);
    position_ += n;
    if (position_ == leftover_.size()) {
      leftover_.clear();
      leftover_.shrink_to_fit();
      // Position and size are both 0 now, which sends later reads to the inner stream.
      position_ = 0;
    }
    co_return n;
  }
  co_return co_await inner_->read_some(buffer);
}

boost::asio::awaitable<Status> PrefixedStream::write_all(std::string_view data) {
  co_return co_await inner_->write_all(data);
}

boost::asio::awaitable<Status> PrefixedStream::shutdown_send() {
  auto done = co_await inner_->shutdown_send();
  // The other side already went: there is nothing left to close.
  if (!done && done.error().code() == std::errc::not_connected) co_return Status{};
  co_return done;
}

void PrefixedStream::close() { inner_->close(); }

net::DuplexPtr with_leftover(net::DuplexPtr inner, std::string leftover) {
  if (leftover.empty()) return inner;
  return std::make_unique<PrefixedStream>(std::move(inner), std::move(leftover));
}

}  // namespace quorl::proxies
