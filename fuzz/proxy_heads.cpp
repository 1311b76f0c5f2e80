// What a SOCKS5 or HTTP proxy answers, and the HTTP head reader behind the HTTP CONNECT
// client and the local proxy: the first byte picks the client and how many bytes each
// read hands out; the rest is the proxy's side of the conversation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "feed.hpp"
#include "proxies/head.hpp"
#include "proxies/http_connect.hpp"
#include "proxies/socks5.hpp"
#include "proxies/target.hpp"

namespace {

using namespace quorl;
namespace asio = boost::asio;

asio::awaitable<void> drive(std::uint8_t pick, std::string_view input) {
  const std::size_t piece = 1 + (pick >> 2) % 32;
  auto stream = std::make_unique<fuzz::Feed>(input, piece);
  const auto target = proxies::Target::name("example.org");
  switch (pick & 3) {
    case 0: {
      auto done = co_await proxies::socks5_handshake(std::move(stream), "", Secret(), target, 443);
      (void)done;
      break;
    }
    case 1: {
      auto done = co_await proxies::socks5_handshake(std::move(stream), "user", Secret(std::string("pw")), target, 443);
      (void)done;
      break;
    }
    case 2: {
      auto done = co_await proxies::http_connect(std::move(stream), "user", Secret(std::string("pw")), target, 443);
      (void)done;
      break;
    }
    default: {
      auto head = co_await proxies::read_head(*stream);
      (void)head;
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz::run(drive(data[0], input));
  return 0;
}
