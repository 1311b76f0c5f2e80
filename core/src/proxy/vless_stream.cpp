/*
 * Puts a stream in front of a VLESS connection that removes the server's answer header before the
 * caller sees any data. The header is read on the first read_some, not when the stream is made, so
 * the caller can write before the server has answered. Later reads, and all writes and closing, go
 * straight to the inner stream, which the wrapper owns.
 */
#include "proxy/vless_stream.hpp"

#include <array>
#include <vector>

#include "proxy/io.hpp"

namespace quorl::proxy::vless {

namespace {

class AnsweredStream final : public net::Duplex {
 public:
  explicit AnsweredStream(net::DuplexPtr inner) : inner_(std::move(inner)) {}

  boost::asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override {
    if (!answered_) {
      std::array<char, 2> answer{};  // version (not examined), addons length
      if (auto got = co_await read_exact(*inner_, answer); !got) co_return fail(got.error().wrap("Сервер VLESS не ответил"));
      // The cast keeps a length above 127 positive where char is signed. An answer of 00 03 means
      // three more bytes to skip.
      if (auto addons = static_cast<std::uint8_t>(answer[1]); addons > 0) {
        // One length byte can ask for at most 255, so this buffer always suffices.
        std::array<char, 255> skipped{};
        if (auto got = co_await read_exact(*inner_, std::span<char>(skipped.data(), addons)); !got)
          co_return fail(got.error());
      }
      answered_ = true;
    }
    co_return co_await inner_->read_some(buffer);
  }
  boost::asio::awaitable<Status> write_all(std::string_view data) override { co_return co_await inner_->write_all(data); }
  boost::asio::awaitable<Status> shutdown_send() override { co_return co_await inner_->shutdown_send(); }
  void close() override { inner_->close(); }

 private:
  net::DuplexPtr inner_;
  bool answered_ = false;
};

}  // namespace

net::DuplexPtr answered_stream(net::DuplexPtr inner) { return std::make_unique<AnsweredStream>(std::move(inner)); }

}  // namespace quorl::proxy::vless
