#pragma once
// A byte stream for fuzz targets that drive a protocol's client side: reads hand out the
// fuzz input in small pieces (so every partial-read path is taken), writes are kept, and
// `answer` may put bytes in front of the input once the client has written (a reply that
// must match what the client sent). Everything completes at once on one io_context.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "net/duplex.hpp"

namespace quorl::fuzz {

class Feed final : public net::Duplex {
 public:
  Feed(std::string_view input, std::size_t piece, std::function<std::string(const std::string&)> answer = {})
      : input_(input), piece_(std::max<std::size_t>(1, piece)), answer_(std::move(answer)) {}

  boost::asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override {
    if (closed_) co_return fail("closed");
    if (answer_ && !written_.empty()) {
      input_ = answer_(written_) + input_.substr(at_);
      at_ = 0;
      answer_ = {};
    }
    const auto n = std::min({buffer.size(), piece_, input_.size() - at_});
    std::copy_n(input_.data() + at_, n, buffer.data());
    at_ += n;
    co_return n;
  }
  boost::asio::awaitable<Status> write_all(std::string_view data) override {
    if (closed_) co_return fail("closed");
    written_ += data;
    co_return Status{};
  }
  boost::asio::awaitable<Status> shutdown_send() override { co_return Status{}; }
  void close() override { closed_ = true; }

 private:
  std::string input_;
  std::size_t at_ = 0;
  std::size_t piece_;
  std::function<std::string(const std::string&)> answer_;
  std::string written_;
  bool closed_ = false;
};

// Runs `work` (an awaitable) to its end.
template <class Awaitable>
void run(Awaitable work) {
  boost::asio::io_context io;
  boost::asio::co_spawn(io, std::move(work), boost::asio::detached);
  io.run();
}

}  // namespace quorl::fuzz
