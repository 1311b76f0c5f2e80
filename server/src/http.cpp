#include "http.hpp"

#include <array>
#include <system_error>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/pct_string_view.hpp>

#include "routes.hpp"
#include "util/log.hpp"

namespace quorl::server {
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
  res.set(http::field::allow, allow);
  res.content_length(0);
  res.keep_alive(ex.keep_alive());
  return res;
}

}  // namespace

http::message_generator text_reply(const Exchange& ex, http::status status, std::string body,
                                   std::string_view content_type) {
  http::response<http::string_body> res{status, ex.request().version()};
  res.set(http::field::content_type, content_type);
  res.keep_alive(ex.keep_alive());
  res.content_length(body.size());
  if (!ex.head) res.body() = std::move(body);
  return res;
}

http::message_generator empty_reply(const Exchange& ex, http::status status) {
  http::response<http::empty_body> res{status, ex.request().version()};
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
                                       std::shared_ptr<const Router> router) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // No limit while the head is read: each route that reads a body sets its own, and a
    // route that reads none leaves the body unread and the connection closed.
    parser.body_limit(boost::none);
    // A client that is too slow with its head (or idles between requests) is dropped.
    stream.expires_after(state->request_time);
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    stream.expires_never();
    const std::string_view target = parser.get().target();
    const auto q = target.find('?');
    Exchange ex{stream, buffer, parser, state, target.substr(0, q),
                q == std::string_view::npos ? std::string_view{} : target.substr(q + 1)};
    auto reply = co_await router->handle(ex);
    if (!reply) co_return;  // the connection was taken over
    const bool keep = reply->keep_alive();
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
// outside it (a ".." segment, an encoded slash, a NUL) or is not valid percent-encoding.
std::optional<std::filesystem::path> relative_path(std::string_view path) {
  std::filesystem::path rel;
  std::size_t start = 0;
  // Segments are split on the raw path so that "%2F" stays inside one segment and is refused.
  std::string_view raw = path;
  while (start <= raw.size()) {
    auto end = raw.find('/', start);
    if (end == std::string_view::npos) end = raw.size();
    auto seg_pct = boost::urls::make_pct_string_view(raw.substr(start, end - start));
    if (!seg_pct) return std::nullopt;
    std::string seg = seg_pct->decode();
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == ".." || seg.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) return std::nullopt;
    rel /= seg;
  }
  return rel;
}

http::message_generator file_reply(const Exchange& ex, const std::filesystem::path& file) {
  beast::error_code ec;
  http::file_body::value_type body;
  body.open(file.c_str(), beast::file_mode::scan, ec);
  if (ec) return empty_reply(ex, http::status::not_found);
  const auto size = body.size();
  if (ex.head) {
    http::response<http::empty_body> res{http::status::ok, ex.request().version()};
    res.set(http::field::content_type, content_type_of(file));
    res.content_length(size);
    res.keep_alive(ex.keep_alive());
    return res;
  }
  http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                      std::make_tuple(http::status::ok, ex.request().version())};
  res.set(http::field::content_type, content_type_of(file));
  res.content_length(size);
  res.keep_alive(ex.keep_alive());
  return res;
}

}  // namespace

asio::awaitable<Reply> serve_static(Exchange& ex, const std::filesystem::path& root) {
  std::error_code fs_ec;
  if (auto rel = relative_path(ex.path)) {
    const auto target = root / *rel;
    if (std::filesystem::is_directory(target, fs_ec)) {
      if (ex.path.ends_with('/')) {
        const auto index = target / "index.html";
        if (std::filesystem::is_regular_file(index, fs_ec)) co_return file_reply(ex, index);
      } else {
        // A folder named without its slash: send the browser to the slashed form so
        // relative links in its index.html resolve inside the folder.
        http::response<http::empty_body> res{http::status::temporary_redirect, ex.request().version()};
        std::string location(ex.path);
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
      co_return file_reply(ex, target);
    }
  }
  // Every path of the front end loads the page; it routes on its own.
  const auto index = root / "index.html";
  if (std::filesystem::is_regular_file(index, fs_ec)) co_return file_reply(ex, index);
  QLOG_DEBUG(kTarget, "нет index.html в {}", root.string());
  co_return empty_reply(ex, http::status::not_found);
}

}  // namespace quorl::server
