#pragma once
// Small reading helpers the handshakes share.
#include <span>

#include <boost/asio/awaitable.hpp>

#include "net/duplex.hpp"
#include "util/error.hpp"

namespace quorl::proxies {

// The text of a stream that ended before an exchange was complete.
inline constexpr const char* kEarlyEof = "early eof";

// Fills `out` completely; a stream that ends first fails with "early eof", a read error is
// returned as it is.
boost::asio::awaitable<Status> read_exact(net::Duplex& stream, std::span<char> out);

// True when `text` holds a carriage return, a line feed or a NUL byte: such a value would
// end a line of a text protocol early (or a C string) and let the rest pass as a header.
bool breaks_line(std::string_view text);

}  // namespace quorl::proxies
