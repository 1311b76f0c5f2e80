#pragma once
// Reading the head of an HTTP message (a proxy's answer, or a local client's request).
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "net/duplex.hpp"
#include "util/error.hpp"

namespace quorl::proxies {

struct Head {
  std::string text;      // up to the empty line, without it; invalid UTF-8 as U+FFFD
  std::string leftover;  // bytes read past the empty line (they belong to the stream)
};

inline constexpr std::size_t kHeadLimit = 65536;

// Reads 1024 bytes at a time until CR LF CR LF. Errors: "Программа оборвала запрос к
// прокси" when the stream ends first, "Заголовок запроса к прокси не кончается" when more
// than 65,536 bytes came without the empty line; a read error as it is.
boost::asio::awaitable<Result<Head>> read_head(net::Duplex& stream);

// True when a line of `head` after its first begins with a space or a tab: a header value
// folded onto the next line (obs-fold), or whitespace before the first field. Servers join
// such a line to the one before or read it as a field of its own, so a proxy that passes it
// on lets a client say one thing to the proxy and another to the server.
bool has_folded_line(std::string_view head);

}  // namespace quorl::proxies
