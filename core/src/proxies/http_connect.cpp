/*
 * Opens a tunnel through an HTTP proxy: the request is built and checked before anything is sent,
 * and the status line of the answer then decides the result. Bytes read behind the answer head
 * travel on with the returned stream, because they already belong to the tunnel.
 */
#include "proxies/http_connect.hpp"

#include <fmt/format.h>

#include "proxies/head.hpp"
#include "proxies/io.hpp"
#include "proxies/prefixed.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace quorl::proxies {

Result<std::string> connect_request(const Target& target, std::uint16_t port, std::string_view username,
                                    const Secret& password) {
  if (breaks_line(target.domain)) return fail("Адрес цели содержит перевод строки или нулевой байт");
  auto authority = authority_of(target, port);
  auto request = fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n", authority, authority);
  if (!username.empty()) {
    std::string pair;
    pair.reserve(username.size() + 1 + password.size());
    pair += username;
    pair += ':';
    pair += password.view();
    auto encoded = util::encode_base64(pair);
    // Base64 is trivially reversed, so the encoded form is wiped below as well. The returned
    // request still carries the credentials; wiping it is left to the caller.
    secure_wipe(pair);
    request += "Proxy-Authorization: Basic ";
    request += encoded;
    request += "\r\n";
    secure_wipe(encoded);
  }
  request += "Proxy-Connection: keep-alive\r\n\r\n";
  return request;
}

namespace {

// The status line's second field, split at single spaces (two spaces make an empty field).
std::string_view status_code(std::string_view line) {
  auto first = line.find(' ');
  // "HTTP/1.1 200 OK" gives "200"; a line without a space gives an empty code, which http_connect
  // treats as a refusal.
  if (first == line.npos) return {};
  auto rest = line.substr(first + 1);
  return rest.substr(0, rest.find(' '));
}

}  // namespace

boost::asio::awaitable<Result<net::DuplexPtr>> http_connect(net::DuplexPtr stream, std::string username,
                                                            Secret password, Target target, std::uint16_t port) {
  auto request = connect_request(target, port, username, password);
  QCO_CHECK(request);
  auto sent = co_await stream->write_all(*request);
  // Wiped before the result is checked, so a failed write cannot skip it.
  secure_wipe(*request);
  QCO_CHECK(sent);
  auto head = co_await read_head(*stream);
  QCO_CHECK(head);

  std::string_view line(head->text);
  // A head of a single line has no line feed; the whole text is then kept.
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto code = status_code(line);
  if (!code.empty() && code.front() == '2') co_return with_leftover(std::move(stream), std::move(head->leftover));
  if (code == "407") co_return fail("Прокси требует логин и пароль");
  co_return fail(fmt::format("Прокси отказал: «{}»", util::trim(line)));
}

}  // namespace quorl::proxies
