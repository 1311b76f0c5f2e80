#include "proxies/local_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include "net/accept.hpp"
#include "net/error_text.hpp"
#include "net/relay.hpp"
#include "net/tcp_socket.hpp"
#include "proxies/head.hpp"
#include "proxies/io.hpp"
#include "task/deadline.hpp"
#include "task/task.hpp"
#include "util/log.hpp"
#include "util/utf8.hpp"

namespace quorl::proxies {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kLog = "quorl_core::proxy";
constexpr int kBacklog = 128;
constexpr std::size_t kRelayBuffer = 64 * 1024;
constexpr const char* kBadTarget = "Адрес цели содержит перевод строки или нулевой байт";
constexpr const char* kTooSlow = "Программа не прислала запрос к прокси вовремя";
constexpr const char* kFoldedText = "Заголовок запроса к прокси перенесён на новую строку";
constexpr const char* kBusyText = "Прокси занят: открыто слишком много соединений";
constexpr const char* kShortText = "Прокси не принимает подключения: у ядра кончаются дескрипторы";
// Clients past the cap that are heard out before they are refused.
constexpr std::size_t kRefusing = 64;

// What the connections of one server share: the dial, the bounds, and how many are being
// served or refused now.
struct Shared {
  Dial dial;
  std::chrono::milliseconds handshake{};
  std::size_t max_connections = 0;
  std::size_t descriptor_reserve = 0;  // 0: an eighth of the descriptor limit at the time
  std::atomic<std::size_t> open{0};
  std::atomic<std::size_t> refusing{0};
};

// The executor below any strand the caller runs on: connections get strands of their own
// over the whole pool.
asio::any_io_executor pool_of(const asio::any_io_executor& ex) {
  if (auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return s->get_inner_executor();
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
  return ex;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = text.find(sep);
    if (at == text.npos) {
      out.push_back(text);
      return out;
    }
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + sep.size());
  }
}

// ---- SOCKS5 ----

// Callers keep it in a named string: write_all reads its bytes only once awaited.
std::string socks_reply(std::uint8_t code) {
  std::string r(10, '\0');
  r[0] = 5;
  r[1] = static_cast<char>(code);
  r[3] = 1;
  return r;
}

struct SocksRequest {
  Target target;
  std::uint16_t port = 0;
};

// The greeting, the method reply and the request, up to the target; a request this server
// does not serve gets its error reply here.
asio::awaitable<Result<SocksRequest>> read_socks_request(net::Duplex& client) {
  // Awaitables are named before they are awaited: g++ 12 mishandles temporaries there.
  std::array<char, 256> buf{};
  auto greeting = read_exact(client, std::span<char>(buf.data(), 2));
  if (auto r = co_await std::move(greeting); !r) co_return fail(r.error());
  if (buf[0] != 5) co_return fail("Программа пришла не по SOCKS5");
  // The offered methods are not looked at: every local client may go on unauthenticated.
  auto methods = read_exact(client, std::span<char>(buf.data(), static_cast<std::uint8_t>(buf[1])));
  if (auto r = co_await std::move(methods); !r) co_return fail(r.error());
  auto chosen = client.write_all(std::string_view("\x05\x00", 2));
  if (auto r = co_await std::move(chosen); !r) co_return fail(r.error());

  auto request = read_exact(client, std::span<char>(buf.data(), 4));
  if (auto r = co_await std::move(request); !r) co_return fail(r.error());
  const auto command = static_cast<std::uint8_t>(buf[1]);
  const auto type = static_cast<std::uint8_t>(buf[3]);
  if (command != 1) {
    const std::string reply = socks_reply(7);
    auto refusing = client.write_all(reply);
    (void)co_await std::move(refusing);
    co_return fail("Через этот прокси идут только обычные соединения");
  }
  SocksRequest out;
  bool bad_name = false;
  if (type == 1 || type == 4) {
    const std::size_t n = type == 1 ? 4 : 16;
    auto address = read_exact(client, std::span<char>(buf.data(), n));
    if (auto r = co_await std::move(address); !r) co_return fail(r.error());
    std::array<std::uint8_t, 16> ip{};
    std::copy_n(reinterpret_cast<const std::uint8_t*>(buf.data()), n, ip.begin());
    out.target = type == 1 ? Target::ipv4({ip[0], ip[1], ip[2], ip[3]}) : Target::ipv6(ip);
  } else if (type == 3) {
    auto length = read_exact(client, std::span<char>(buf.data(), 1));
    if (auto r = co_await std::move(length); !r) co_return fail(r.error());
    const std::size_t n = static_cast<std::uint8_t>(buf[0]);
    auto name = read_exact(client, std::span<char>(buf.data(), n));
    if (auto r = co_await std::move(name); !r) co_return fail(r.error());
    const std::string_view raw(buf.data(), n);
    bad_name = breaks_line(raw);
    out.target = Target::name(util::decode_utf8_lossy(raw));
  } else {
    const std::string reply = socks_reply(8);
    auto refusing = client.write_all(reply);
    (void)co_await std::move(refusing);
    co_return fail(fmt::format("Незнакомый вид адреса в запросе SOCKS5: {}", type));
  }
  auto port_bytes = read_exact(client, std::span<char>(buf.data(), 2));
  if (auto r = co_await std::move(port_bytes); !r) co_return fail(r.error());
  out.port = static_cast<std::uint16_t>((static_cast<std::uint8_t>(buf[0]) << 8) | static_cast<std::uint8_t>(buf[1]));
  if (bad_name) {
    // 02: not allowed by the rules of this server.
    const std::string reply = socks_reply(2);
    auto refusing = client.write_all(reply);
    (void)co_await std::move(refusing);
    co_return fail(kBadTarget);
  }
  co_return out;
}

asio::awaitable<Status> serve_socks5(net::Duplex& client, const Shared& shared) {
  auto asking = task::with_deadline(read_socks_request(client), shared.handshake);
  auto asked = co_await std::move(asking);
  if (!asked) co_return fail(kTooSlow);
  if (!*asked) co_return fail(asked->error());
  SocksRequest request = std::move(**asked);

  // Success is announced before the target is dialled (clients start sending at once); a
  // client whose target fails then sees the connection close.
  const std::string reply = socks_reply(0);
  auto granted = client.write_all(reply);
  if (auto r = co_await std::move(granted); !r) co_return r;
  auto dialling = shared.dial(std::move(request.target), request.port);
  auto upstream = co_await std::move(dialling);
  QCO_CHECK(upstream);
  auto relaying = net::relay(client, **upstream, kRelayBuffer);
  co_return co_await std::move(relaying);
}

// ---- HTTP ----

// Where a request's body ends, from its framing headers: a length, chunked coding, or no
// body. Bytes past the body are a later request and never reach this request's server.
class BodyScanner {
 public:
  static BodyScanner none() { return BodyScanner(Mode::Length, 0); }
  static BodyScanner length(std::uint64_t n) { return BodyScanner(Mode::Length, n); }
  static BodyScanner chunked() { return BodyScanner(Mode::Chunked, 0); }

  bool done() const { return state_ == State::Done; }

  // How many leading bytes of `data` belong to the body; an error for broken chunking.
  Result<std::size_t> take(std::string_view data) {
    std::size_t used = 0;
    while (used < data.size() && state_ != State::Done) {
      if (state_ == State::Data) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, data.size() - used));
        used += n;
        remaining_ -= n;
        if (remaining_ == 0) state_ = mode_ == Mode::Length ? State::Done : State::DataEnd;
        continue;
      }
      const char c = data[used++];
      if (c != '\n') {
        if (line_.size() >= kLineLimit) return fail("Слишком длинная строка в теле запроса к прокси");
        line_ += c;
        continue;
      }
      if (line_.empty() || line_.back() != '\r') return fail("Неверное кодирование тела запроса к прокси");
      line_.pop_back();
      auto status = end_line();
      line_.clear();
      if (!status) return fail(status.error());
    }
    return used;
  }

 private:
  enum class Mode { Length, Chunked };
  enum class State { Size, Data, DataEnd, Trailer, Done };
  static constexpr std::size_t kLineLimit = 4096;

  BodyScanner(Mode mode, std::uint64_t n) : mode_(mode), remaining_(n) {
    state_ = mode == Mode::Chunked ? State::Size : (n == 0 ? State::Done : State::Data);
  }

  Status end_line() {
    switch (state_) {
      case State::Size: {
        auto digits = line_.substr(0, line_.find(';'));
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.pop_back();
        std::uint64_t size = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
          return fail("Неверное кодирование тела запроса к прокси");
        if (size == 0) {
          state_ = State::Trailer;
        } else {
          remaining_ = size;
          state_ = State::Data;
        }
        return {};
      }
      case State::DataEnd:
        if (!line_.empty()) return fail("Неверное кодирование тела запроса к прокси");
        state_ = State::Size;
        return {};
      case State::Trailer:
        if (line_.empty()) state_ = State::Done;
        return {};
      default:
        return {};
    }
  }

  Mode mode_;
  State state_;
  std::uint64_t remaining_;
  std::string line_;
};

// The framing of a plain request, refusing what two servers could read in two ways.
Result<BodyScanner> body_of(const std::vector<std::string_view>& lines) {
  std::optional<std::string> length;
  std::string codings;
  bool has_coding = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto line = lines[i];
    const auto colon = line.find(':');
    if (colon == line.npos) continue;
    const auto name = line.substr(0, colon);
    const auto value = trim(line.substr(colon + 1));
    if (iequals(name, "content-length")) {
      for (auto piece : split(value, ",")) {
        const std::string v(trim(piece));
        if (length && *length != v) return fail("Неоднозначная длина тела запроса к прокси");
        length = v;
      }
    } else if (iequals(name, "transfer-encoding")) {
      if (has_coding) codings += ',';
      codings += value;
      has_coding = true;
    }
  }
  if (has_coding) {
    if (length) return fail("Неоднозначная длина тела запроса к прокси");
    auto pieces = split(codings, ",");
    if (!iequals(trim(pieces.back()), "chunked")) return fail("Неоднозначная длина тела запроса к прокси");
    return BodyScanner::chunked();
  }
  if (length) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    if (length->empty() || ec != std::errc() || end != length->data() + length->size())
      return fail("Неоднозначная длина тела запроса к прокси");
    return BodyScanner::length(n);
  }
  return BodyScanner::none();
}

// Hop-by-hop lines of ours to set: the exchange is the connection's only one.
bool replaced_line(std::string_view line) {
  const auto colon = line.find(':');
  const auto name = trim(line.substr(0, colon == line.npos ? line.size() : colon));
  return iequals(name, "connection") || iequals(name, "keep-alive") || iequals(name, "proxy-connection");
}

// A response head, read raw (its bytes pass on unchanged): `carry` holds bytes read past
// the previous head and keeps those past this one.
asio::awaitable<Result<std::string>> read_response_head(net::Duplex& upstream, std::string& carry) {
  std::array<char, 4096> chunk;
  std::size_t from = 0;
  for (;;) {
    auto end = carry.find("\r\n\r\n", from);
    if (end != carry.npos) {
      std::string head = carry.substr(0, end);
      carry.erase(0, end + 4);
      co_return head;
    }
    if (carry.size() > kHeadLimit) co_return fail("Заголовок ответа сервера не кончается");
    from = carry.size() >= 3 ? carry.size() - 3 : 0;
    auto reading = upstream.read_some(chunk);
    auto n = co_await std::move(reading);
    QCO_CHECK(n);
    if (*n == 0) co_return fail("Сервер закрыл соединение, не ответив");
    carry.append(chunk.data(), *n);
  }
}

// One request and its response, between a client and the request's own server.
struct Exchange {
  net::Duplex& client;
  net::Duplex& upstream;
  std::optional<Error> error;
  bool answered = false;

  void abort(Error e) {
    if (error) return;
    error = std::move(e);
    client.close();
    upstream.close();
  }
};

// Client to server: the rest of the body, then anything more is read and dropped until the
// client ends, whose end is passed on.
asio::awaitable<void> request_side(Exchange& x, BodyScanner body, std::string leftover) {
  co_await asio::this_coro::throw_if_cancelled(false);
  std::vector<char> buffer(kRelayBuffer);
  std::string_view data = leftover;
  for (;;) {
    if (!body.done() && !data.empty()) {
      auto taken = body.take(data);
      if (!taken) {
        x.abort(taken.error());
        co_return;
      }
      auto writing = x.upstream.write_all(data.substr(0, *taken));
      auto written = co_await std::move(writing);
      if (!written && !x.answered) {
        x.abort(written.error());
        co_return;
      }
    }
    auto reading = x.client.read_some(std::span<char>(buffer));
    auto n = co_await std::move(reading);
    if (!n) {
      // The response has been passed on and the client went away: nothing is lost.
      if (!x.answered) x.abort(n.error());
      co_return;
    }
    if (*n == 0) break;
    data = std::string_view(buffer.data(), *n);
  }
  if (!x.answered) {
    auto ending = x.upstream.shutdown_send();
    (void)co_await std::move(ending);
  }
}

bool folded(std::string_view line) { return !line.empty() && (line.front() == ' ' || line.front() == '\t'); }

// The final head of a response for a client that gets one exchange: its own connection
// lines replaced by "Connection: close", and a value folded onto the next line joined to it
// by a space (a line folded off a dropped field goes with it).
std::string closing_head(const std::vector<std::string_view>& lines) {
  std::string out;
  out.append(lines[0]).append("\r\n");
  bool dropped = true;  // whitespace before the first field: dropped with what it continues
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto line = lines[i];
    if (folded(line)) {
      if (!dropped) {
        out.resize(out.size() - 2);
        out.append(" ").append(trim(line)).append("\r\n");
      }
      continue;
    }
    dropped = replaced_line(line);
    if (!dropped) out.append(line).append("\r\n");
  }
  out.append("Connection: close\r\n\r\n");
  return out;
}

// Server to client, the heads: interim (1xx) heads as they are, then the final head. That is
// passed as it is when it is a 101 for a request to switch protocols (`switching`): the
// result is then true, and what follows it is the new protocol's, left in `carry`. Any
// other final head gets "Connection: close" (closing_head); the result is false.
asio::awaitable<Result<bool>> pass_heads(net::Duplex& client, net::Duplex& upstream, std::string& carry,
                                         bool switching) {
  for (;;) {
    auto reading = read_response_head(upstream, carry);
    auto head = co_await std::move(reading);
    QCO_CHECK(head);
    auto lines = split(*head, "\r\n");
    auto parts = split(lines[0], " ");
    const bool informational = parts.size() > 1 && parts[1].size() == 3 && parts[1][0] == '1';
    const bool switched = switching && informational && parts[1] == "101";
    const bool interim = informational && parts[1] != "101";
    const std::string out = interim || switched ? *head + "\r\n\r\n" : closing_head(lines);
    auto writing = client.write_all(out);
    if (auto w = co_await std::move(writing); !w) co_return fail(w.error());
    if (!interim) co_return switched;
  }
}

// Server to client: the heads (unless the caller passed them already), then the body until
// the server ends; then the client is told the end.
asio::awaitable<void> response_side(Exchange& x, std::string carry, bool heads_passed) {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (!heads_passed) {
    auto passing = pass_heads(x.client, x.upstream, carry, false);
    auto passed = co_await std::move(passing);
    if (!passed) {
      x.abort(passed.error());
      co_return;
    }
  }
  std::vector<char> buffer(kRelayBuffer);
  std::string_view data = carry;
  for (;;) {
    if (!data.empty()) {
      auto writing = x.client.write_all(data);
      if (auto w = co_await std::move(writing); !w) {
        x.abort(w.error());
        co_return;
      }
    }
    auto reading = x.upstream.read_some(std::span<char>(buffer));
    auto n = co_await std::move(reading);
    if (!n) {
      x.abort(n.error());
      co_return;
    }
    if (*n == 0) break;
    data = std::string_view(buffer.data(), *n);
  }
  x.answered = true;
  auto ending = x.client.shutdown_send();
  (void)co_await std::move(ending);
}

asio::awaitable<Status> serve_connect(net::Duplex& client, const Dial& dial, std::string_view target,
                                      std::string leftover) {
  if (breaks_line(target)) co_return fail(kBadTarget);
  auto split_target = split_host(target, 443);
  QCO_CHECK(split_target);
  auto dialling = dial(std::move(split_target->first), split_target->second);
  auto upstream = co_await std::move(dialling);
  QCO_CHECK(upstream);
  auto answering = client.write_all("HTTP/1.1 200 Connection Established\r\n\r\n");
  if (auto r = co_await std::move(answering); !r) co_return r;
  if (!leftover.empty()) {
    auto passing = (*upstream)->write_all(leftover);
    if (auto r = co_await std::move(passing); !r) co_return r;
  }
  auto relaying = net::relay(client, **upstream, kRelayBuffer);
  co_return co_await std::move(relaying);
}

// A request to switch protocols: HTTP/1.1 with "upgrade" among its connection options and
// an Upgrade field naming the protocol.
bool asks_to_switch(const std::vector<std::string_view>& lines, std::string_view version) {
  if (version != "HTTP/1.1") return false;
  bool option = false;
  bool protocol = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto line = lines[i];
    const auto colon = line.find(':');
    if (colon == line.npos) continue;
    const auto name = trim(line.substr(0, colon));
    const auto value = trim(line.substr(colon + 1));
    if (iequals(name, "connection")) {
      for (auto piece : split(value, ","))
        if (iequals(trim(piece), "upgrade")) option = true;
    } else if (iequals(name, "upgrade") && !value.empty()) {
      protocol = true;
    }
  }
  return option && protocol;
}

asio::awaitable<Status> send_plain_error(net::Duplex& client, std::string_view status, std::string_view text) {
  const std::string reply =
      fmt::format("HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
                  "Connection: close\r\n\r\n{}",
                  status, text.size(), text);
  auto writing = client.write_all(reply);
  auto written = co_await std::move(writing);
  if (!written) co_return written;
  auto ending = client.shutdown_send();
  co_return co_await std::move(ending);
}

asio::awaitable<Status> serve_plain(net::Duplex& client, const Dial& dial, std::string_view text,
                                    std::vector<std::string_view> lines, std::string_view method,
                                    std::string_view target, std::string_view version, std::string leftover) {
  using namespace asio::experimental::awaitable_operators;
  if (!target.starts_with("http://")) co_return fail("Через этот прокси идут только запросы http и CONNECT");
  if (breaks_line(target)) co_return fail(kBadTarget);
  // A lone CR or LF inside a line would be a line break to some servers and not to others.
  for (auto line : lines)
    if (breaks_line(line)) co_return fail("Строка заголовка запроса к прокси содержит перевод строки или нулевой байт");
  if (has_folded_line(text)) {
    auto refusing = send_plain_error(client, "400 Bad Request", kFoldedText);
    (void)co_await std::move(refusing);
    co_return fail(kFoldedText);
  }
  auto rest = target.substr(7);
  const auto slash = rest.find('/');
  const auto authority = rest.substr(0, slash);
  const std::string_view path = slash == rest.npos ? std::string_view("/") : rest.substr(slash);
  auto split_target = split_host(authority, 80);
  QCO_CHECK(split_target);
  auto body = body_of(lines);
  QCO_CHECK(body);
  // Only a request without a body may switch: bytes behind its head are then the new
  // protocol's, held back until the server has said yes.
  const bool switching = body->done() && asks_to_switch(lines, version);

  auto dialling = dial(std::move(split_target->first), split_target->second);
  auto upstream = co_await std::move(dialling);
  QCO_CHECK(upstream);

  std::string head = fmt::format("{} {} {}\r\n", method, path, version);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto line = lines[i];
    if (line.empty()) break;
    if (line.size() >= 6 && istarts_with(line, "proxy-")) continue;
    if (replaced_line(line)) continue;
    head.append(line).append("\r\n");
  }
  head.append(switching ? "Connection: Upgrade\r\n\r\n" : "Connection: close\r\n\r\n");
  auto sending = (*upstream)->write_all(head);
  if (auto r = co_await std::move(sending); !r) co_return r;

  std::string carry;
  bool heads_passed = false;
  if (switching) {
    auto answering = pass_heads(client, **upstream, carry, true);
    auto switched = co_await std::move(answering);
    QCO_CHECK(switched);
    if (*switched) {
      // Both sides now speak the new protocol: what each sent early goes first.
      if (!carry.empty()) {
        auto passing = client.write_all(carry);
        if (auto r = co_await std::move(passing); !r) co_return r;
      }
      if (!leftover.empty()) {
        auto passing = (*upstream)->write_all(leftover);
        if (auto r = co_await std::move(passing); !r) co_return r;
      }
      auto relaying = net::relay(client, **upstream, kRelayBuffer);
      co_return co_await std::move(relaying);
    }
    // Refused: the rest is an ordinary exchange whose head has gone out.
    heads_passed = true;
  }

  Exchange x{client, **upstream, std::nullopt};
  auto both = request_side(x, std::move(*body), std::move(leftover)) &&
              response_side(x, std::move(carry), heads_passed);
  co_await std::move(both);
  if (x.error) co_return fail(std::move(*x.error));
  co_return Status{};
}

asio::awaitable<Status> serve_http(net::Duplex& client, const Shared& shared) {
  auto reading = task::with_deadline(read_head(client), shared.handshake);
  auto read = co_await std::move(reading);
  if (!read) co_return fail(kTooSlow);
  if (!*read) co_return fail(read->error());
  Head head = std::move(**read);
  auto lines = split(head.text, "\r\n");
  auto pieces = split(lines[0], " ");
  const std::string_view method = pieces[0];
  const std::string_view target = pieces.size() > 1 ? pieces[1] : std::string_view();
  const std::string_view version = pieces.size() > 2 ? pieces[2] : std::string_view("HTTP/1.1");
  if (method.size() == 7 && iequals(method, "connect")) {
    auto serving = serve_connect(client, shared.dial, target, std::move(head.leftover));
    co_return co_await std::move(serving);
  }
  auto serving =
      serve_plain(client, shared.dial, head.text, lines, method, target, version, std::move(head.leftover));
  co_return co_await std::move(serving);
}

// ---- Listening ----

enum class Kind { Socks5, Http };

// The most descriptors this process may open; nothing when there is no limit.
std::optional<std::size_t> descriptor_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t automatic_cap() {
  const auto limit = descriptor_limit();
  return limit ? std::clamp<std::size_t>(*limit / 8, 64, 4096) : 4096;
}

// Whether serving a client that was given descriptor `fd` would leave the rest of the core
// fewer than its reserve. The system hands out the lowest free number, so every number below
// `fd` is taken; the connection's upstream takes one more.
bool short_of_descriptors(int fd, const Shared& shared) {
  const auto limit = descriptor_limit();
  if (!limit || fd < 0) return false;
  const std::size_t reserve =
      shared.descriptor_reserve ? shared.descriptor_reserve : std::clamp<std::size_t>(*limit / 8, 32, 1024);
  return static_cast<std::size_t>(fd) + 2 + reserve > *limit;
}

// What a client past the bounds is told: SOCKS5, no acceptable method; HTTP, 503.
std::string_view refusal(Kind kind) {
  static const std::string busy = fmt::format(
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      std::string_view(kBusyText).size(), kBusyText);
  if (kind == Kind::Socks5) return std::string_view("\x05\xff", 2);
  return busy;
}

// A place among the connections served or being refused, taken when the connection is
// accepted and given back when its task ends, however it ends.
class Place {
 public:
  Place(std::shared_ptr<Shared> shared, std::atomic<std::size_t>& count) : shared_(std::move(shared)), count_(&count) {}
  Place(Place&& other) noexcept : shared_(std::move(other.shared_)), count_(std::exchange(other.count_, nullptr)) {}
  Place& operator=(Place&&) = delete;
  ~Place() {
    if (count_) count_->fetch_sub(1);
  }
  const Shared& shared() const { return *shared_; }

 private:
  std::shared_ptr<Shared> shared_;
  std::atomic<std::size_t>* count_;
};

asio::awaitable<void> serve_connection(Place place, tcp::socket socket, Kind kind) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto client = net::make_tcp_stream(std::move(socket));
  Status result;
  if (kind == Kind::Socks5) {
    auto serving = serve_socks5(*client, place.shared());
    result = co_await std::move(serving);
  } else {
    auto serving = serve_http(*client, place.shared());
    result = co_await std::move(serving);
  }
  if (!result) QLOG_DEBUG(kLog, "прокси: {}", result.error().message());
}

// Hears a client past the cap out as far as its protocol needs, and refuses it.
asio::awaitable<void> hear_and_refuse(net::Duplex& client, Kind kind) {
  if (kind == Kind::Socks5) {
    std::array<char, 256> buf{};
    auto greeting = read_exact(client, std::span<char>(buf.data(), 2));
    if (auto r = co_await std::move(greeting); !r || buf[0] != 5) co_return;
    auto methods = read_exact(client, std::span<char>(buf.data(), static_cast<std::uint8_t>(buf[1])));
    if (auto r = co_await std::move(methods); !r) co_return;
  } else {
    auto reading = read_head(client);
    if (auto head = co_await std::move(reading); !head) co_return;
  }
  auto writing = client.write_all(refusal(kind));
  if (auto w = co_await std::move(writing); !w) co_return;
  auto ending = client.shutdown_send();
  (void)co_await std::move(ending);
}

asio::awaitable<void> refuse_connection(Place place, tcp::socket socket, Kind kind) {
  auto client = net::make_tcp_stream(std::move(socket));
  auto refusing = task::with_deadline(hear_and_refuse(*client, kind), place.shared().handshake);
  (void)co_await std::move(refusing);
  QLOG_DEBUG(kLog, "прокси: {}", kBusyText);
}

// A refusal with no room to hear the client: written if the socket takes it at once, then
// the socket is closed. What the client sent so far is read first, since closing over
// unread bytes resets the connection, which may reach the client before the refusal does.
void refuse_now(tcp::socket& socket, Kind kind) {
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  std::array<char, 4096> sink;
  (void)socket.read_some(asio::buffer(sink), ec);
  (void)socket.write_some(asio::buffer(refusal(kind)), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

void log_failure(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& error) {
    QLOG_DEBUG(kLog, "прокси: {}", error.what());
  } catch (...) {
  }
}

// Runs one accepted connection, or refuses it past the bounds. Connections are not tied to
// the server: a stopped server lets its running connections finish.
void take(const std::shared_ptr<Shared>& shared, tcp::socket socket, Kind kind) {
  const auto pool = socket.get_executor();
  if (short_of_descriptors(socket.native_handle(), *shared)) {
    refuse_now(socket, kind);
    QLOG_DEBUG(kLog, "прокси: {}", kShortText);
    return;
  }
  if (shared->open.fetch_add(1) < shared->max_connections) {
    Place place(shared, shared->open);
    asio::co_spawn(asio::make_strand(pool), serve_connection(std::move(place), std::move(socket), kind), log_failure);
    return;
  }
  shared->open.fetch_sub(1);
  // A few over the cap are heard out and told so, each for at most the handshake limit;
  // any beyond those are refused at once.
  if (shared->refusing.fetch_add(1) < kRefusing) {
    Place place(shared, shared->refusing);
    asio::co_spawn(asio::make_strand(pool), refuse_connection(std::move(place), std::move(socket), kind), log_failure);
    return;
  }
  shared->refusing.fetch_sub(1);
  refuse_now(socket, kind);
  QLOG_DEBUG(kLog, "прокси: {}", kBusyText);
}

// A listening socket that stop() can shut from any thread, so its port no longer takes
// connections by the time stop() returns (cancelling the loop alone closes it a moment
// later, on the pool; a tunnel started again on the same port would find it still taken).
// The loop forgets the descriptor under the lock before closing it, so stop() never shuts
// a number the system has already handed to another socket. It also keeps why the listener
// stopped accepting on its own.
struct Shutter {
  mutable std::mutex lock;
  int fd = -1;
  bool stopped = false;
  std::optional<std::string> end;

  void shut() {
    std::lock_guard hold(lock);
    stopped = true;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  void forget(std::optional<std::string> why) {
    std::lock_guard hold(lock);
    fd = -1;
    if (!stopped) end = std::move(why);
  }
  std::optional<std::string> error() const {
    std::lock_guard hold(lock);
    return stopped ? std::nullopt : end;
  }
};

asio::awaitable<void> accept_loop(asio::any_io_executor pool, tcp::acceptor acceptor, std::shared_ptr<Shared> shared,
                                  Kind kind, std::shared_ptr<Shutter> shutter, std::uint16_t port) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto accepting = net::accept_connections(
      acceptor, pool, [&shared, kind](tcp::socket socket) { take(shared, std::move(socket), kind); },
      fmt::format("прокси на порту {}", port));
  const auto end = co_await std::move(accepting);
  std::optional<std::string> why;
  if (end) {
    why = fmt::format("порт {} больше не принимает подключения: {}", port, net::error_text(*end));
    QLOG_WARN(kLog, "прокси: порт {} больше не принимает подключения: {}", port, end->message());
  }
  shutter->forget(std::move(why));
  boost::system::error_code cec;
  acceptor.close(cec);
}

Result<tcp::acceptor> listen(const asio::any_io_executor& pool, std::uint16_t port) {
  tcp::acceptor acceptor(pool);
  const tcp::endpoint at(asio::ip::address_v4::loopback(), port);
  boost::system::error_code ec;
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(kBacklog, ec);
  if (ec) return fail(fmt::format("Не удалось занять порт {}: {}", port, net::error_text(ec)));
  return acceptor;
}

}  // namespace

struct LocalServer::State {
  std::uint16_t socks_port = 0;
  std::uint16_t http_port = 0;
  task::Task socks_accept;
  task::Task http_accept;
  std::shared_ptr<Shutter> socks_shutter = std::make_shared<Shutter>();
  std::shared_ptr<Shutter> http_shutter = std::make_shared<Shutter>();
};

LocalServer::LocalServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
LocalServer::~LocalServer() { stop(); }

std::uint16_t LocalServer::socks_port() const { return state_->socks_port; }
std::uint16_t LocalServer::http_port() const { return state_->http_port; }

void LocalServer::stop() {
  state_->socks_shutter->shut();
  state_->http_shutter->shut();
  state_->socks_accept.cancel();
  state_->http_accept.cancel();
}

std::optional<std::string> LocalServer::error() const {
  if (auto socks = state_->socks_shutter->error()) return socks;
  return state_->http_shutter->error();
}

Result<std::unique_ptr<LocalServer>> serve(const asio::any_io_executor& executor, Dial dial,
                                           LocalServerOptions options) {
  auto pool = pool_of(executor);
  auto socks = listen(pool, options.socks_port);
  if (!socks) return fail(socks.error());
  auto http = listen(pool, options.http_port);
  if (!http) return fail(http.error());
  boost::system::error_code ec;
  auto state = std::make_shared<LocalServer::State>();
  state->socks_port = socks->local_endpoint(ec).port();
  if (!ec) state->http_port = http->local_endpoint(ec).port();
  if (ec) return fail(net::error_text(ec));
  auto shared = std::make_shared<Shared>();
  shared->dial = std::move(dial);
  shared->handshake = options.handshake;
  shared->max_connections = options.max_connections ? options.max_connections : automatic_cap();
  shared->descriptor_reserve = options.descriptor_reserve;
  state->socks_shutter->fd = socks->native_handle();
  state->http_shutter->fd = http->native_handle();
  state->socks_accept =
      task::Task::spawn(pool, accept_loop(pool, std::move(*socks), shared, Kind::Socks5, state->socks_shutter,
                                          state->socks_port),
                        "прокси: приём SOCKS5");
  state->http_accept = task::Task::spawn(
      pool, accept_loop(pool, std::move(*http), shared, Kind::Http, state->http_shutter, state->http_port),
      "прокси: приём HTTP");
  return std::make_unique<LocalServer>(std::move(state));
}

Result<std::pair<Target, std::uint16_t>> split_host(std::string_view text, std::uint16_t default_port) {
  if (auto at = text.rfind('@'); at != text.npos) text.remove_prefix(at + 1);
  std::uint16_t port = default_port;
  std::string_view host = text;
  if (auto colon = text.rfind(':'); colon != text.npos && text.find(']', colon) == text.npos) {
    host = text.substr(0, colon);
    auto digits = text.substr(colon + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) port = value;
  }
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  if (host.empty()) return fail("В запросе к прокси нет адреса");
  if (auto ip = Target::ip_literal(host)) return std::pair{std::move(*ip), port};
  return std::pair{Target::name(std::string(host)), port};
}

}  // namespace quorl::proxies
