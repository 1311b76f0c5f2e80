#include "http.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/pct_string_view.hpp>
#include <fmt/format.h>

#include "routes.hpp"
#include "server.hpp"
#include "util/log.hpp"

namespace quorl::server {

void stamp_date(http::fields& fields) {
  // RFC 9110's IMF-fixdate, in English whatever the locale.
  static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{now - day};
  const weekday wd{day};
  fields.set(http::field::date,
             fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[wd.c_encoding()],
                         static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                         static_cast<int>(ymd.year()), hms.hours().count(), hms.minutes().count(),
                         hms.seconds().count()));
}

namespace {

constexpr auto kTarget = "quorl_server";

std::string allow_header(const std::vector<http::verb>& verbs) {
  std::string out;
  for (auto v : verbs) {
    if (!out.empty()) out += ", ";
    out += http::to_string(v);
  }
  return out;
}

http::message_generator method_not_allowed(const Exchange& ex, const std::string& allow) {
  http::response<http::empty_body> res{http::status::method_not_allowed, ex.request().version()};
  stamp_date(res);
  res.set(http::field::allow, allow);
  res.content_length(0);
  res.keep_alive(ex.keep_alive());
  return res;
}

}  // namespace

http::message_generator text_reply(const Exchange& ex, http::status status, std::string body,
                                   std::string_view content_type) {
  http::response<http::string_body> res{status, ex.request().version()};
  stamp_date(res);
  res.set(http::field::content_type, content_type);
  res.keep_alive(ex.keep_alive());
  res.content_length(body.size());
  if (!ex.head) res.body() = std::move(body);
  return res;
}

http::message_generator empty_reply(const Exchange& ex, http::status status) {
  http::response<http::empty_body> res{status, ex.request().version()};
  stamp_date(res);
  res.content_length(0);
  res.keep_alive(ex.keep_alive());
  return res;
}

void Router::add(std::string path, http::verb method, Handler handler, bool websocket) {
  routes_[std::move(path)].push_back(Route{method, websocket, std::move(handler)});
}

asio::awaitable<Reply> Router::handle(Exchange& ex) const {
  const auto method = ex.request().method();
  auto it = routes_.find(ex.path);
  if (it == routes_.end()) {
    if (ex.state->static_dir) {
      if (method != http::verb::get && method != http::verb::head) co_return method_not_allowed(ex, "GET, HEAD");
      ex.head = method == http::verb::head;
      co_return co_await serve_static(ex, *ex.state->static_dir);
    }
    co_return empty_reply(ex, http::status::not_found);
  }
  std::vector<http::verb> allowed;
  for (const auto& route : it->second) {
    if (route.method == method) co_return co_await route.handler(ex);
    allowed.push_back(route.method);
  }
  if (method == http::verb::head) {
    for (const auto& route : it->second) {
      if (route.method == http::verb::get && !route.websocket) {
        ex.head = true;
        co_return co_await route.handler(ex);
      }
    }
  }
  for (const auto& route : it->second) {
    if (route.method == http::verb::get && !route.websocket) allowed.push_back(http::verb::head);
  }
  co_return method_not_allowed(ex, allow_header(allowed));
}

std::shared_ptr<const Router> make_router() {
  auto router = std::make_shared<Router>();
  // Registered in this order.
  router->add("/rpc", http::verb::get, rpc, /*websocket=*/true);
  router->add("/health", http::verb::get, health);
  router->add("/store/hello", http::verb::get, store_hello);
  router->add("/store/register", http::verb::post, store_register);
  router->add("/store/login", http::verb::post, store_login);
  router->add("/store/vault", http::verb::get, store_vault_get);
  router->add("/store/vault", http::verb::put, store_vault_put);
  router->add("/agent/serve", http::verb::get, agent_serve, /*websocket=*/true);
  router->add("/agent/list", http::verb::get, agent_list);
  router->add("/agent/join", http::verb::get, agent_join, /*websocket=*/true);
  router->add("/agent/stream", http::verb::get, agent_stream, /*websocket=*/true);
  return router;
}

asio::awaitable<Reply> health(Exchange& ex) { co_return text_reply(ex, http::status::ok, "ok"); }

namespace {

// Requests carry tokens in headers and queries and browsers send long cookies: the head
// may be longer than Beast's 8 KiB default, but stays bounded.
constexpr std::uint32_t kHeaderLimit = 32 * 1024;
// How long a response may take to leave, and how long a refused body is drained.
constexpr auto kWriteTime = std::chrono::seconds(60);
constexpr auto kDrainTime = std::chrono::seconds(2);

// A connection over the cap has this long to send its head.
constexpr std::chrono::milliseconds kOverCapTime{2'000};

// One place in a count of connections, given back when the connection ends.
class Counted {
 public:
  explicit Counted(std::shared_ptr<std::atomic<std::size_t>> count) : count_(std::move(count)) {}
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { count_->fetch_sub(1); }

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_;
};

// A response written while the client still sends a body it was refused: closing at once
// would reset the connection and could destroy the response before the client read it.
// So the sending side is shut and the rest is read and dropped, for a short while only.
asio::awaitable<void> drain(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(kDrainTime);
  std::array<char, 16 * 1024> sink;
  for (;;) {
    co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const AppState> state,
                                       std::shared_ptr<const Router> router, bool over_cap,
                                       std::unique_ptr<Shares::Place> place) {
  // Counted from here until the coroutine ends, /rpc sessions included; the place in the
  // address's share goes with it.
  Counted counted(over_cap ? state->overflow : state->open);
  beast::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) co_return;
  const std::string own_key = address_key(remote.address());
  const bool from_proxy = is_trusted(remote.address(), state->trusted_proxies);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // No limit while the head is read: each route that reads a body sets its own, and a
    // route that reads none leaves the body unread and the connection closed.
    parser.body_limit(boost::none);
    // A client that is too slow with its head (or idles between requests) is dropped. The
    // time counts for the whole head, however the bytes trickle in.
    stream.expires_after(over_cap ? std::min<std::chrono::milliseconds>(state->request_time, kOverCapTime)
                                  : state->request_time);
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::header_limit) {
      // Said rather than closed silently, so the client learns why.
      stream.expires_after(kDrainTime);
      http::response<http::string_body> res{http::status::request_header_fields_too_large, 11};
      stamp_date(res);
      res.set(http::field::content_type, "text/plain; charset=utf-8");
      res.body() = "Request Header Fields Too Large";
      res.prepare_payload();
      res.keep_alive(false);
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) co_await drain(stream);
      co_return;
    }
    if (ec) break;
    const auto arrived = std::chrono::system_clock::now();
    stream.expires_never();
    const std::string_view target = parser.get().target();
    const auto q = target.find('?');
    // Behind a trusted proxy the connection belongs to the client its request names: its
    // place moves to that client's share (the proxy's own, for a request naming none), and
    // a client that holds its share already is answered busy, as at accept.
    std::string client = own_key;
    bool client_full = false;
    if (from_proxy) {
      const auto named = forwarded_client(parser.get(), state->trusted_proxies);
      if (named) client = address_key(*named);
      if (!over_cap && place && place->address() != client) {
        if (auto moved = state->shares->enter(client, false, /*proxy=*/!named)) {
          place = std::move(moved);
        } else {
          client_full = true;
        }
      }
    }
    Exchange ex{stream, buffer, parser, state, target.substr(0, q),
                q == std::string_view::npos ? std::string_view{} : target.substr(q + 1), place.get(), arrived};
    ex.client = client;
    Reply reply;
    if (client_full || (over_cap && ex.path != "/health")) {
      if (state->watch) state->watch->count(Watch::Kind::Busy, client);
      http::response<http::string_body> busy{http::status::service_unavailable, ex.request().version()};
      busy.set(http::field::content_type, "text/plain; charset=utf-8");
      busy.set(http::field::retry_after, "1");
      busy.body() = std::string(kBusyText);
      busy.prepare_payload();
      busy.keep_alive(false);
      reply.emplace(std::move(busy));
    } else {
      reply = co_await router->handle(ex);
    }
    if (!reply) co_return;  // the connection was taken over
    const bool keep = reply->keep_alive() && !over_cap && !client_full;
    stream.expires_after(kWriteTime);
    co_await beast::async_write(stream, std::move(*reply), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    if (!parser.is_done()) {
      co_await drain(stream);
      co_return;
    }
    if (!keep) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

std::string_view content_type_of(const std::filesystem::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> types{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".xml", "application/xml"},
      {".pdf", "application/pdf"},
      {".mp3", "audio/mpeg"},
  }};
  std::string ext = file.extension().string();
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& [e, type] : types) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

namespace {

// The request path as a path inside the served folder, or none when it could reach
// outside it (a ".." segment, an encoded slash, a NUL), names a dotfile or anything under
// a dot-folder, or is not valid percent-encoding. `segments` gets the raw (still encoded)
// segments that make it up.
std::optional<std::filesystem::path> relative_path(std::string_view path, std::vector<std::string_view>* segments = nullptr) {
  std::filesystem::path rel;
  std::size_t start = 0;
  // Segments are split on the raw path so that "%2F" stays inside one segment and is refused.
  std::string_view raw = path;
  while (start <= raw.size()) {
    auto end = raw.find('/', start);
    if (end == std::string_view::npos) end = raw.size();
    const auto raw_seg = raw.substr(start, end - start);
    auto seg_pct = boost::urls::make_pct_string_view(raw_seg);
    if (!seg_pct) return std::nullopt;
    std::string seg = seg_pct->decode();
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg.front() == '.' || seg.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return std::nullopt;
    rel /= seg;
    if (segments) segments->push_back(raw_seg);
  }
  return rel;
}

// Whether a segment of the path, decoded, names a dotfile or dot-folder (".env", ".git").
bool names_dotfile(std::string_view path) {
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (auto seg = boost::urls::make_pct_string_view(path.substr(start, end - start))) {
      const auto d = seg->decode();
      // "..%2f" and the like are a way out of the folder, not a file name.
      if (d.size() > 1 && d.front() == '.' && d != ".." && d.find_first_of("/\\") == std::string::npos) return true;
    }
    start = end + 1;
  }
  return false;
}

// The real file behind `target` (symbolic links followed), or none when it lies outside
// the served folder `real_root` or is a dotfile there: a link in the folder never serves
// what the folder does not hold.
std::optional<std::filesystem::path> inside(const std::filesystem::path& real_root, const std::filesystem::path& target) {
  std::error_code ec;
  auto real = std::filesystem::canonical(target, ec);
  if (ec) return std::nullopt;
  auto r = real_root.begin();
  auto t = real.begin();
  for (; r != real_root.end(); ++r, ++t) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (t == real.end() || *t != *r) return std::nullopt;
  }
  for (; t != real.end(); ++t) {
    const auto& name = t->native();
    if (!name.empty() && name.front() == '.') return std::nullopt;
  }
  return real;
}

http::message_generator file_reply(const Exchange& ex, const std::filesystem::path& file) {
  beast::error_code ec;
  http::file_body::value_type body;
  body.open(file.c_str(), beast::file_mode::scan, ec);
  if (ec) return empty_reply(ex, http::status::not_found);
  const auto size = body.size();
  if (ex.head) {
    http::response<http::empty_body> res{http::status::ok, ex.request().version()};
    stamp_date(res);
    res.set(http::field::content_type, content_type_of(file));
    res.content_length(size);
    res.keep_alive(ex.keep_alive());
    return res;
  }
  http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                      std::make_tuple(http::status::ok, ex.request().version())};
  stamp_date(res);
  res.set(http::field::content_type, content_type_of(file));
  res.content_length(size);
  res.keep_alive(ex.keep_alive());
  return res;
}

}  // namespace

asio::awaitable<Reply> serve_static(Exchange& ex, const std::filesystem::path& root) {
  std::error_code fs_ec;
  // Compared as the real folder, so a folder reached through a link still serves.
  const auto real_root = std::filesystem::canonical(root, fs_ec);
  if (fs_ec) {
    QLOG_DEBUG(kTarget, "нет папки {}", root.string());
    co_return empty_reply(ex, http::status::not_found);
  }
  std::vector<std::string_view> segments;
  auto rel = relative_path(ex.path, &segments);
  if (!rel && names_dotfile(ex.path)) {
    // A dotfile (or anything under a dot-folder) is refused outright; the page is not
    // served in its place, so nobody mistakes it for the file.
    co_return empty_reply(ex, http::status::not_found);
  }
  if (rel) {
    const auto target = real_root / *rel;
    if (std::filesystem::is_directory(target, fs_ec)) {
      if (ex.path.ends_with('/')) {
        if (auto index = inside(real_root, target / "index.html");
            index && std::filesystem::is_regular_file(*index, fs_ec)) {
          co_return file_reply(ex, *index);
        }
      } else if (inside(real_root, target)) {
        // A folder named without its slash: send the browser to the slashed form so
        // relative links in its index.html resolve inside the folder. The location is
        // built from the path's own segments with one leading slash: "//host/" would send
        // the browser to another server.
        http::response<http::empty_body> res{http::status::temporary_redirect, ex.request().version()};
        stamp_date(res);
        std::string location;
        for (auto seg : segments) {
          location += '/';
          location += seg;
        }
        location += '/';
        if (!ex.query.empty()) {
          location += '?';
          location += ex.query;
        }
        res.set(http::field::location, location);
        res.content_length(0);
        res.keep_alive(ex.keep_alive());
        co_return http::message_generator(std::move(res));
      }
    } else if (std::filesystem::is_regular_file(target, fs_ec)) {
      if (auto real = inside(real_root, target)) co_return file_reply(ex, *real);
      // A link out of the folder (or onto a dotfile) is refused outright.
      co_return empty_reply(ex, http::status::not_found);
    }
  }
  // Every path of the front end loads the page; it routes on its own.
  if (auto index = inside(real_root, real_root / "index.html"); index && std::filesystem::is_regular_file(*index, fs_ec))
    co_return file_reply(ex, *index);
  QLOG_DEBUG(kTarget, "нет index.html в {}", root.string());
  co_return empty_reply(ex, http::status::not_found);
}

}  // namespace quorl::server

namespace quorl::server {

std::string address_key(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

bool is_loopback(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

namespace {

// An IPv4 address mapped into IPv6 as the IPv4 address itself.
asio::ip::address plain(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

// One entry of X-Forwarded-For or X-Real-IP as an address: "v4", "v6", "v4:port",
// "[v6]" or "[v6]:port", blanks around it ignored.
std::optional<asio::ip::address> entry_address(std::string_view entry) {
  while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
  while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
  if (entry.starts_with('[')) {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto rest = entry.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    entry = entry.substr(1, close - 1);
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    entry = entry.substr(0, entry.find(':'));  // an IPv4 address with its port
  }
  boost::system::error_code ec;
  auto address = asio::ip::make_address(std::string(entry), ec);
  if (ec) return std::nullopt;
  return plain(address);
}

}  // namespace

bool is_trusted(const asio::ip::address& address, const std::vector<asio::ip::address>& trusted) {
  const auto a = plain(address);
  return std::any_of(trusted.begin(), trusted.end(), [&](const asio::ip::address& t) { return plain(t) == a; });
}

std::optional<asio::ip::address> forwarded_client(const http::fields& head,
                                                  const std::vector<asio::ip::address>& trusted) {
  std::vector<std::string_view> entries;
  bool forwarded = false;
  for (const auto& field : head) {
    if (!beast::iequals(field.name_string(), "X-Forwarded-For")) continue;
    forwarded = true;
    std::string_view value = field.value();
    for (std::size_t start = 0; start <= value.size();) {
      auto comma = value.find(',', start);
      if (comma == std::string_view::npos) comma = value.size();
      entries.push_back(value.substr(start, comma - start));
      start = comma + 1;
    }
  }
  if (!forwarded) {
    const auto real = head.find("X-Real-IP");
    if (real == head.end()) return std::nullopt;
    auto address = entry_address(real->value());
    if (address && is_trusted(*address, trusted)) return std::nullopt;
    return address;
  }
  // Entries left of the one a trusted proxy added are whatever the client sent: only the
  // proxies' own entries are walked past.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->find_first_not_of(" \t") == std::string_view::npos) continue;  // "a, , b"
    auto address = entry_address(*it);
    if (!address) return std::nullopt;
    if (!is_trusted(*address, trusted)) return address;
  }
  return std::nullopt;
}

void keep_alive(tcp::socket& socket) {
  boost::system::error_code ec;
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  if (ec) return;
  // Probes after a minute of silence, then every 10 s; six unanswered end the socket, so a
  // vanished peer is let go within two minutes.
  const int fd = socket.native_handle();
  int idle = 60, interval = 10, count = 6;
#if defined(__APPLE__)
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &idle, sizeof idle);
#else
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
#endif
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// "host:port" without the scheme's default port, so "example.org" and "example.org:80"
// name the same place for http.
std::string without_default_port(std::string authority, std::string_view port) {
  if (authority.ends_with(port)) authority.resize(authority.size() - port.size());
  return authority;
}

}  // namespace

bool own_origin(std::string_view origin, std::string_view host) {
  if (origin.empty()) return true;
  const std::string o = lower(origin);
  std::string_view default_port;
  std::string_view authority;
  if (o.starts_with("http://")) {
    authority = std::string_view(o).substr(7);
    default_port = ":80";
  } else if (o.starts_with("https://")) {
    authority = std::string_view(o).substr(8);
    default_port = ":443";
  } else {
    return false;  // "null", other schemes
  }
  if (authority.empty() || host.empty() || authority.find_first_of("/?#@ ") != std::string_view::npos) return false;
  return without_default_port(std::string(authority), default_port) == without_default_port(lower(host), default_port);
}

}  // namespace quorl::server
