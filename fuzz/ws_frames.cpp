// WebSocket frames a server sends to the WebSocket transport of a VLESS proxy: the upgrade
// is answered properly (the key taken from the request), then the fuzz input arrives as
// frames and is read to its end. The first byte sets how many bytes each read hands out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "feed.hpp"
#include "proxies/websocket.hpp"

namespace {

using namespace quorl;
namespace asio = boost::asio;

std::string upgrade_answer(const std::string& request) {
  constexpr std::string_view kKey = "Sec-WebSocket-Key: ";
  const auto at = request.find(kKey);
  if (at == std::string::npos) return {};
  const auto from = at + kKey.size();
  const auto key = request.substr(from, request.find("\r\n", from) - from);
  return "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + proxies::ws::accept_key(key) + "\r\n\r\n";
}

asio::awaitable<void> drive(std::size_t piece, std::string_view input) {
  auto stream = co_await proxies::ws::upgrade(std::make_unique<fuzz::Feed>(input, piece, upgrade_answer), "/", "h");
  if (!stream) co_return;
  char buffer[512];
  for (int i = 0; i < 100000; ++i) {
    auto got = co_await (*stream)->read_some(std::span<char>(buffer, 1 + i % sizeof buffer));
    if (!got || *got == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz::run(drive(1 + data[0] % 64, input));
  return 0;
}
