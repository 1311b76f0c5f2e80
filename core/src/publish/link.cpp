// The relay links: opening one, the publication's standing link with its keep-alive and
// reconnects, and the bridges from rendezvous words to this machine's SSH server.
#include "publish/link.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "net/relay.hpp"
#include "net/tcp.hpp"
#include "proxies/tls.hpp"
#include "proxies/websocket.hpp"
#include "task/deadline.hpp"
#include "task/group.hpp"
#include "util/log.hpp"
#include "util/percent.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::publish {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kTarget = "quorl_core::engine";
constexpr auto kKeepAlive = std::chrono::seconds(30);
constexpr std::size_t kBridgeBuffer = 64 * 1024;

struct Where {
  bool tls = false;
  std::string host;  // without brackets
  std::string host_header;
  std::uint16_t port = 0;
};

Result<Where> where_of(std::string_view base) {
  const auto sep = base.find("://");
  if (sep == std::string_view::npos) return std::unexpected(Error("нет схемы").wrap("непонятный адрес сервера"));
  const auto scheme = base.substr(0, sep);
  if (scheme != "http" && scheme != "https")
    return std::unexpected(Error("схема не http и не https").wrap("непонятный адрес сервера"));
  Where w;
  w.tls = scheme == "https";
  std::string_view rest = base.substr(sep + 3);
  // With no path, query or fragment find_first_of gives npos, and substr then keeps the whole
  // rest.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  w.host_header = std::string(rest);
  std::string_view port;
  // An IPv6 literal has colons of its own, so its port is looked for only behind the closing
  // bracket: in "[::1]:8443" the bracket is at index 4 and the port starts at 6.
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::unexpected(Error("IPv6 без скобки").wrap("непонятный адрес сервера"));
    w.host = std::string(rest.substr(1, close - 1));
    if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
  } else {
    // Without a colon rfind gives npos: the host is then the whole text and the port stays empty.
    const auto colon = rest.rfind(':');
    w.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port = rest.substr(colon + 1);
  }
  if (w.host.empty()) return fail("В адресе сервера нет имени");
  w.port = w.tls ? 443 : 80;
  if (!port.empty()) {
    unsigned value = 0;
    for (char c : port) {
      // The range is checked after each digit, so value never passes 655359 and cannot wrap:
      // "65536" goes from 6553 to 65536 and is refused there.
      if (c < '0' || c > '9' || (value = value * 10 + static_cast<unsigned>(c - '0')) > 65535)
        return std::unexpected(Error("порт не число").wrap("непонятный адрес сервера"));
    }
    w.port = static_cast<std::uint16_t>(value);
  }
  return w;
}

// Connects in layers, each taking ownership of the one below: TCP, TLS for https, then the
// WebSocket upgrade. The arguments are taken by value so that the coroutine holds them while it is
// suspended. The time limit for the whole chain comes from open_link.
asio::awaitable<Result<net::DuplexPtr>> open_unbounded(Where where, std::string target) {
  // The hour only fills connect_tcp's own limit; a shorter one given to open_link ends the wait
  // first.
  auto connecting = net::connect_tcp(where.host, where.port, std::chrono::hours(1));
  auto tcp = co_await std::move(connecting);
  // Two layers to look through: an empty optional means the time ran out, a Result without a value
  // means the connect failed with a reason.
  if (!tcp || !*tcp) {
    std::string why = tcp ? tcp->error().text() : std::string("время вышло");
    co_return fail(fmt::format("Не соединиться с сервером {}: {}", where.host, why));
  }
  std::unique_ptr<net::TcpStream> plain = std::move(**tcp);
  net::DuplexPtr stream;
  if (where.tls) {
    auto wrapping = proxies::wrap_tls(std::move(plain), where.host);
    auto wrapped = co_await std::move(wrapping);
    QCO_CHECK(wrapped);
    stream = std::move(*wrapped);
  } else {
    stream = std::move(plain);
  }
  auto upgrading = proxies::ws::upgrade(std::move(stream), std::move(target), where.host_header);
  co_return co_await std::move(upgrading);
}

// Takes the timer's error as a code instead of an exception, so a cancelled wait simply ends
// early.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  auto waiting = timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(waiting);
}

// One relayed SSH connection: the server's stream for the word, joined to this machine's
// SSH server, until either side ends.
asio::awaitable<Status> join_ssh(std::string base, Secret token, std::string word, std::uint16_t ssh_port,
                                 task::Limits limits) {
  // The relay side is opened first, and the local SSH server is contacted only once that stands.
  // Each of the two steps gets the full connect limit, so together they may take twice as long.
  auto opening = open_link(base, "/agent/stream", {{"token", token}, {"word", Secret(word)}}, limits.connect);
  auto relayed = co_await std::move(opening);
  QCO_CHECK(relayed);
  auto connecting = net::connect_tcp("127.0.0.1", ssh_port, limits.connect);
  auto local = co_await std::move(connecting);
  if (!local || !*local) {
    (*relayed)->close();
    const Error why = local ? local->error() : Error("время вышло");
    co_return std::unexpected(why.wrap("на этом компьютере не открыт ssh — включите удалённый вход в настройках системы"));
  }
  net::DuplexPtr ssh = std::move(**local);
  // relay works on references; both streams stay owned by this coroutine until the copying has
  // ended.
  auto copying = net::relay(**relayed, *ssh, kBridgeBuffer);
  co_return co_await std::move(copying);
}

// Nobody waits for a bridge: what went wrong is only logged.
asio::awaitable<void> bridge(std::string base, Secret token, std::string word, std::uint16_t ssh_port,
                             task::Limits limits) {
  auto joining = join_ssh(std::move(base), std::move(token), std::move(word), ssh_port, limits);
  auto joined = co_await std::move(joining);
  if (!joined) QLOG_WARN(kTarget, "не свести пришедшего с ssh: {}", joined.error().text());
}

// Reads word lines until the link ends; each word gets a bridge of its own, which is not
// this task's but the core's: stopping the publication leaves running bridges to finish.
// The server closing the link is no error; a failed read, or words that are not UTF-8, are.
asio::awaitable<Status> read_words(net::Duplex& link, const Setup& setup) {
  auto executor = co_await asio::this_coro::executor;
  // Holds the unfinished line between reads, since a read may end anywhere: "ab" followed by
  // "c\r\nd\n" gives the words "abc" and "d".
  std::string pending;
  std::array<char, 4096> buf{};
  for (;;) {
    auto reading = link.read_some(buf);
    auto n = co_await std::move(reading);
    QCO_CHECK(n);
    // A last line without its newline is dropped here and starts no bridge.
    if (*n == 0) co_return Status{};
    pending.append(buf.data(), *n);
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Checked on the whole line, not on each read, so a character split between two reads is not
      // taken for bad text.
      if (!util::is_utf8(line)) co_return fail("сервер прислал строку не в UTF-8");
      const std::string word(util::trim(line));
      if (word.empty()) continue;
      // The group is held only while the bridge is being spawned. The bridge gets copies of what
      // it needs, because it may outlive this link and its setup, and reading goes on without
      // waiting for it.
      if (auto bridges = setup.bridges.lock())
        bridges->spawn(executor, bridge(setup.base, setup.token, word, setup.ssh_port, setup.limits), "bridge");
    }
  }
}

// Ends only when a keep-alive cannot be written, with that error.
asio::awaitable<Status> keep_alive(net::Duplex& link) {
  // The pause comes first, so a link that ends within its first 30 seconds has sent no keep-alive.
  for (;;) {
    auto waiting = pause(kKeepAlive);
    co_await std::move(waiting);
    auto writing = link.write_all("\n");
    auto written = co_await std::move(writing);
    QCO_CHECK(written);
  }
}

}  // namespace

// The standing link, reopened after every end until the task is stopped. A link that
// fails or drops is a warning with its cause; the server closing it is said nowhere.
asio::awaitable<void> stand(Setup setup, std::shared_ptr<std::atomic<bool>> online) {
  for (;;) {
    // Built anew for each attempt, because open_link takes the pairs over.
    std::vector<Pair> pairs{{"token", setup.token},
                            {"id", Secret(setup.device_id)},
                            {"name", Secret(setup.about.name)},
                            {"os", Secret(setup.about.os)},
                            {"login", Secret(setup.about.login)}};
    auto opening = open_link(setup.base, "/agent/serve", std::move(pairs), setup.limits.connect);
    auto link = co_await std::move(opening);
    // Starts as success and stays so when the server closes the link, which is what keeps the
    // warning below silent.
    Status ended;
    if (link) {
      online->store(true);
      QLOG_INFO(kTarget, "этот компьютер виден как «{}»", setup.about.name);
      // One side only reads and the other only writes, so they can share the link. Whichever
      // returns first, even with an error status, ends the race; the operator cancels the other
      // and resumes when both are finished, so no read or write is pending when the link is
      // closed.
      auto both = read_words(**link, setup) || keep_alive(**link);
      auto first = co_await std::move(both);
      // Both alternatives are a Status, so one visitor takes the result whichever side ended
      // first.
      ended = std::visit([](Status& s) { return std::move(s); }, first);
      (*link)->close();
    } else {
      ended = std::unexpected(std::move(link).error());
    }
    online->store(false);
    // Stopped (unpublished, or replaced by a new publication): nothing broke.
    auto state = co_await asio::this_coro::cancellation_state;
    // Must come before the warning and the pause: a stopped task would otherwise report its own
    // ending as a broken link.
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    if (!ended) QLOG_WARN(kTarget, "связь с сервером Orvanel оборвалась: {}", ended.error().text());
    // Applies after a clean close as well as after a failure, so a server that closes at once is
    // not called in a tight loop.
    auto waiting = pause(setup.limits.retry_pause);
    co_await std::move(waiting);
  }
}


asio::awaitable<Result<net::DuplexPtr>> open_link(std::string base, std::string path, std::vector<Pair> pairs,
                                                  std::chrono::milliseconds limit) {
  // A malformed address is refused here, before any connection is tried.
  auto where = where_of(base);
  QCO_CHECK(where);
  std::string text(path);
  char sep = '?';
  // The first pair is joined with "?" and the later ones with "&": token "t" and word "w" on
  // "/agent/stream" give "/agent/stream?token=t&word=w".
  for (const auto& p : pairs) {
    text += sep;
    text += util::percent_encode(p.name);
    text += '=';
    text += util::percent_encode(p.value.view());
    sep = '&';
  }
  Secret target(std::move(text));  // carries the token: wiped, never logged
  // Copied before where is moved away, for the timeout message.
  const std::string host = where->host;
  auto opening = task::with_deadline(open_unbounded(std::move(*where), std::string(target.view())), limit);
  auto opened = co_await std::move(opening);
  // No value means the limit passed; a failure of the set-up itself comes back inside the value
  // and is returned unchanged. The seconds in the message are rounded down.
  if (!opened)
    co_return fail(fmt::format("Сервер {} не ответил за {} с",
                               host, std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  co_return std::move(*opened);
}

About about_here(std::string_view name) {
  About out;
  out.os = "macos";
  if (auto trimmed = util::trim(name); !trimmed.empty()) {
    out.name = std::string(trimmed);
  } else {
    // One byte less than the zeroed buffer is offered, so the name ends in a zero even when it is
    // cut short.
    char buf[256] = {};
    std::string host = ::gethostname(buf, sizeof buf - 1) == 0 ? util::decode_utf8_lossy(std::string_view(buf)) : "";
    // A view into host, which must therefore outlive it. Repeated suffixes go too:
    // "mac.local.local" becomes "mac".
    std::string_view h = util::trim(host);
    while (h.ends_with(".local")) h.remove_suffix(6);
    h = util::trim(h);
    out.name = h.empty() ? "компьютер" : std::string(h);
  }
  const char* user = std::getenv("USER");
  // A USER that is not valid UTF-8 counts as missing.
  if (user == nullptr || !util::is_utf8(user)) user = std::getenv("USERNAME");
  if (user != nullptr && util::is_utf8(user)) out.login = std::string(util::trim(user));
  return out;
}

}  // namespace quorl::publish
