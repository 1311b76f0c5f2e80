#pragma once
// What the proxy suites share: running a coroutine to its end, an in-memory stream whose
// reads hand out chunks exactly as scripted, and an echo round trip compared by SHA-256.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <openssl/evp.h>

#include "net/duplex.hpp"
#include "util/hex.hpp"

namespace quorl::testing {

namespace asio = boost::asio;

// Runs `op` on an io_context served by `threads` threads until nothing is left to do.
template <class T>
T run(asio::awaitable<T> op, int threads = 1) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(op), asio::use_future);
  std::vector<std::thread> helpers;
  for (int i = 1; i < threads; ++i) helpers.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : helpers) t.join();
  return result.get();
}

// What a MemoryDuplex was given and did; shared with the test after the stream is gone.
struct MemoryState {
  std::deque<std::string> chunks;  // each read hands out (a part of) the front chunk
  // Called once when the chunks run out, with everything written so far: more chunks.
  std::function<std::vector<std::string>(const std::string& written)> respond;
  std::optional<std::string> error;  // returned by reads once the chunks are out
  bool stall = false;                // once the chunks are out, reads wait until cancelled
  std::optional<Error> shutdown_error;  // returned by shutdown_send
  std::string written;
  std::vector<std::size_t> writes;  // the size of each write_all
  bool shut = false;
  bool closed = false;
  bool dropped = false;
};

class MemoryDuplex final : public net::Duplex {
 public:
  explicit MemoryDuplex(std::shared_ptr<MemoryState> state) : st_(std::move(state)) {}
  ~MemoryDuplex() override { st_->dropped = true; }

  asio::awaitable<Result<std::size_t>> read_some(std::span<char> buffer) override {
    if (st_->chunks.empty() && st_->respond) {
      auto respond = std::move(st_->respond);
      st_->respond = nullptr;
      for (auto& c : respond(st_->written)) st_->chunks.push_back(std::move(c));
    }
    if (!st_->chunks.empty()) {
      auto& front = st_->chunks.front();
      std::size_t n = std::min(buffer.size(), front.size());
      std::copy_n(front.data(), n, buffer.data());
      front.erase(0, n);
      if (front.empty()) st_->chunks.pop_front();
      co_return n;
    }
    if (st_->error) co_return fail(*st_->error);
    if (st_->stall) {
      asio::steady_timer forever(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
      co_return fail("stalled read cancelled");
    }
    co_return std::size_t{0};
  }
  asio::awaitable<Status> write_all(std::string_view data) override {
    st_->written.append(data);
    st_->writes.push_back(data.size());
    co_return Status{};
  }
  asio::awaitable<Status> shutdown_send() override {
    st_->shut = true;
    if (st_->shutdown_error) co_return fail(*st_->shutdown_error);
    co_return Status{};
  }
  void close() override { st_->closed = true; }

 private:
  std::shared_ptr<MemoryState> st_;
};

inline std::pair<net::DuplexPtr, std::shared_ptr<MemoryState>> memory_stream(std::vector<std::string> chunks = {}) {
  auto st = std::make_shared<MemoryState>();
  for (auto& c : chunks) st->chunks.push_back(std::move(c));
  return {std::make_unique<MemoryDuplex>(st), st};
}

// Bytes from hex digits (spaces allowed): bytes("05 01 00").
inline std::string bytes(std::string_view hex) {
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  auto b = util::decode_hex(digits);
  EXPECT_TRUE(b.has_value()) << hex;
  return b ? std::string(b->begin(), b->end()) : std::string();
}
inline std::string hex(std::string_view data) { return util::encode_hex(as_bytes(data)); }

// Reads everything until the end of the stream (or `limit` bytes).
inline asio::awaitable<Result<std::string>> read_all(net::Duplex& s, std::size_t limit = SIZE_MAX,
                                                     std::size_t step = 65536) {
  std::string out;
  std::vector<char> buf(step);
  while (out.size() < limit) {
    auto n = co_await s.read_some(std::span<char>(buf.data(), std::min(step, limit - out.size())));
    QCO_CHECK(n);
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  co_return out;
}

inline std::string sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  return util::encode_hex(ByteView(md, len));
}

inline std::string random_bytes(std::size_t n, std::uint64_t seed = 20240611) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    auto v = gen();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

// Writes `data` in 64 KiB pieces while reading the echo back, at the same time on the one
// stream; the SHA-256 of what came back.
inline asio::awaitable<Result<std::string>> echo_round_trip(net::Duplex& s, const std::string& data) {
  using namespace asio::experimental::awaitable_operators;
  std::string got;
  got.reserve(data.size());
  auto writer = [&]() -> asio::awaitable<Status> {
    for (std::size_t at = 0; at < data.size(); at += 65536) {
      auto sent = co_await s.write_all(std::string_view(data).substr(at, 65536));
      if (!sent) co_return sent;
    }
    co_return Status{};
  };
  auto reader = [&]() -> asio::awaitable<Status> {
    auto all = co_await read_all(s, data.size());
    QCO_CHECK(all);
    got = std::move(*all);
    co_return Status{};
  };
  auto [w, r] = co_await (writer() && reader());
  if (!w) co_return fail(w.error().wrap("writing"));
  if (!r) co_return fail(r.error().wrap("reading"));
  co_return sha256(got);
}

}  // namespace quorl::testing
