#include "proxies/vless_stream.hpp"

#include <cstring>

#include "proxies/io.hpp"

namespace quorl::proxies::vless {

namespace {

class AnsweredStream final : public net::Duplex {
 public:
  explicit AnsweredStream(net::DuplexPtr inner) : inner_(std::move(inner)) {}

  // The answer is read into the caller's buffer, as it usually comes in one piece with the
  // target's first bytes: those are moved to the front and returned by the same read.
  boost::asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override {
    while (!answered()) {
      auto reading = inner_->read_some(buffer);
      auto got = co_await std::move(reading);
      // Version and addons length are the answer proper; a failure inside the addons
      // comes as it is.
      const bool in_addons = seen_ >= 2;
      if (!got) co_return fail(in_addons ? got.error() : got.error().wrap(kNoAnswer));
      if (*got == 0) co_return fail(in_addons ? Error(kEarlyEof) : Error(kEarlyEof).wrap(kNoAnswer));
      const std::size_t used = take(std::span<const char>(buffer.data(), *got));
      if (used < *got) {
        std::memmove(buffer.data(), buffer.data() + used, *got - used);
        co_return *got - used;
      }
    }
    auto reading = inner_->read_some(buffer);
    co_return co_await std::move(reading);
  }
  boost::asio::awaitable<Status> write_all(std::string_view data) override { co_return co_await inner_->write_all(data); }
  boost::asio::awaitable<Status> shutdown_send() override { co_return co_await inner_->shutdown_send(); }
  void close() override { inner_->close(); }
  net::TcpStream* plain_reads() override { return answered() ? inner_->plain_reads() : nullptr; }
  net::TcpStream* plain_writes() override { return inner_->plain_writes(); }

 private:
  static constexpr const char* kNoAnswer = "Сервер VLESS не ответил";

  bool answered() const { return seen_ >= 2 && seen_ == 2 + addons_; }

  // Counts off the answer's bytes at the front of `data` (the version is not examined);
  // how many of them it was.
  std::size_t take(std::span<const char> data) {
    std::size_t used = 0;
    while (used < data.size() && !answered()) {
      if (seen_ == 1) addons_ = static_cast<std::uint8_t>(data[used]);
      ++seen_;
      ++used;
    }
    return used;
  }

  net::DuplexPtr inner_;
  std::size_t seen_ = 0;  // bytes of the answer read so far
  std::size_t addons_ = 0;
};

}  // namespace

net::DuplexPtr answered_stream(net::DuplexPtr inner) { return std::make_unique<AnsweredStream>(std::move(inner)); }

}  // namespace quorl::proxies::vless
