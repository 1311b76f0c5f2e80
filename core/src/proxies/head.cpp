/*
 * Collects a message head from a stream in small reads and splits it from whatever arrived behind
 * it, so those later bytes are not lost. A separate check scans a finished head for continuation
 * lines.
 */
#include "proxies/head.hpp"

#include "util/utf8.hpp"

namespace quorl::proxies {

boost::asio::awaitable<Result<Head>> read_head(net::Duplex& stream) {
  constexpr std::size_t kStep = 1024;
  std::string buffer;
  buffer.reserve(kStep);
  char chunk[kStep];
  for (;;) {
    auto n = co_await stream.read_some(std::span<char>(chunk, kStep));
    QCO_CHECK(n);
    if (*n == 0) co_return fail("Программа оборвала запрос к прокси");
    // The empty line cannot end before the last three bytes seen before this read.
    std::size_t from = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    buffer.append(chunk, *n);
    if (buffer.size() >= 4) {
      auto end = buffer.find("\r\n\r\n", from);
      if (end != std::string::npos) {
        Head head;
        head.text = util::decode_utf8_lossy(std::string_view(buffer).substr(0, end));
        head.leftover = buffer.substr(end + 4);
        co_return head;
      }
    }
    // Tested only after the search has failed, so a head completed by the latest read is accepted
    // even if the buffer has by then grown past 65,536 bytes.
    if (buffer.size() > kHeadLimit) co_return fail("Заголовок запроса к прокси не кончается");
  }
}

bool has_folded_line(std::string_view head) {
  for (auto at = head.find("\r\n"); at != head.npos; at = head.find("\r\n", at + 2)) {
    const auto next = at + 2;
    if (next < head.size() && (head[next] == ' ' || head[next] == '\t')) return true;
  }
  return false;
}

}  // namespace quorl::proxies
