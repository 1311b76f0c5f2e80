#pragma once
// The one HTTP client of the outside services: libcurl, one easy handle per request, run
// on the pool for blocking work while the calling coroutine waits. No signals, no
// redirects, no cookies, no proxy from the environment, certificate and host-name
// verification always on against the given trust anchors, and one limit for the whole
// request (name lookup, connecting, TLS, sending, the head and the body).
//
// A reply's body is bounded (kMaxReplyBytes, far above the largest real answer): a
// service that sends more, or says it will, is cut off there and never held whole.
//
// Cancelling the waiting coroutine (a time limit of the caller, a dropped request) stops
// the transfer: libcurl's progress callback sees the flag and ends it, and the wait ends
// once the transfer has let go of everything.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::outside {

inline constexpr std::size_t kMaxReplyBytes = std::size_t{16} << 20;
inline constexpr std::string_view kReplyTooLarge = "ответ длиннее 16 МиБ";

// Hands blocking work to the pool kept for it and returns at once.
using Offload = std::function<void(std::function<void()>)>;

struct HttpHeader {
  std::string name;
  Secret value;  // may carry a key
};

struct HttpRequest {
  enum class Method { Get, Post, Put } method = Method::Get;
  // May carry a key in its query: it is never shown in an error or written to the log.
  Secret url;
  std::vector<HttpHeader> headers;  // sent in this order
  std::string body;                 // sent with a POST or a PUT
  // The reply's body as the bytes that came (a sealed blob), not decoded as text.
  bool raw_reply = false;
};

struct HttpReply {
  long status = 0;
  // The body decoded with the charset of the reply's Content-Type; empty when it could
  // not be read to its end (the connection broke, the limit passed after the head, a
  // reply other than 2xx passed kMaxReplyBytes).
  std::string body;
  // The reply's Retry-After in seconds, when it carries one (a date counts too).
  std::optional<std::chrono::seconds> retry_after;
  // The reply's Date header (the sender's clock, to the second); none when it sent none
  // or one that does not read as a date.
  std::optional<std::chrono::system_clock::time_point> date;
};

struct HttpOptions {
  std::chrono::milliseconds limit{std::chrono::seconds(20)};
  // PEM bundle of the accepted root certificates; empty takes the program's built-in set
  // (the TLS streams' own, compiled in when the program is built). Must stay valid until
  // the request ends.
  std::string_view anchors;
  Offload offload;
};

// Sends the request and reads the reply of any status. Fails when no reply head arrived,
// with a text that never shows the address or a header's value: "в заголовке {name}
// недопустимый символ" and "в адресе недопустимый символ" (control characters are refused
// before anything is sent: libcurl would pass a line break on), or the cause of the
// failure in words ("время ожидания истекло", "в подключении отказано"; a refused
// certificate adds the verifier's reason in brackets). A 2xx reply whose body passes
// kMaxReplyBytes fails with kReplyTooLarge.
boost::asio::awaitable<Result<HttpReply>> http_send(HttpRequest request, HttpOptions options);

// The failure of a 2xx reply too large to read.
bool is_reply_too_large(const Error& e);

}  // namespace quorl::outside
