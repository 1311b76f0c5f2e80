#include "server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http.hpp"
#include "net/accept.hpp"
#include "net/error_text.hpp"
#include "store/store.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace quorl::server {
namespace {

constexpr auto kTarget = "quorl_server";

Result<tcp::endpoint> parse_endpoint(std::string_view addr) {
  const auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return fail("нет порта");
  std::string_view host = addr.substr(0, colon);
  const std::string_view port_text = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::uint16_t port = 0;
  const auto [end, err] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (err != std::errc() || end != port_text.data() + port_text.size() || port_text.empty()) {
    return fail("неверный порт");
  }
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(std::string(host), ec);
  if (ec) return fail(net::error_text(ec));
  return tcp::endpoint(ip, port);
}

std::string format_endpoint(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return "[" + ep.address().to_string() + "]:" + std::to_string(ep.port());
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// Connections over the cap that are still answered, each for a short while.
constexpr std::size_t kOverflow = 64;

// The refusal when even the connections over the cap are all taken: written if the
// socket takes it at once, then closed; nothing waits for the client.
void refuse_now(tcp::socket& socket) {
  static const std::string busy = [] {
    std::string body(kBusyText);
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + body;
  }();
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  socket.write_some(asio::buffer(busy), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// The cap when none is configured: a quarter of the descriptors the process may open,
// since a connection may hold a few more (a shell's pty, an SSH socket). It follows the
// limit up: the per-address shares, not a fixed ceiling, keep one client from taking it.
std::size_t automatic_cap() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 4096;
  const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_cur;
  return std::max<std::size_t>(static_cast<std::size_t>(usable / 4), 64);
}

// The completion of a spawn that nobody waits for: how the work ended goes to the log.
auto log_end(const char* what) {
  return [what](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      QLOG_ERROR(kTarget, "{}: {}", what, x.what());
    } catch (...) {
    }
  };
}

asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<const AppState> state,
                                  std::shared_ptr<const Router> router) {
  auto ex = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  for (;;) {
    // Each connection on a strand of its own over the whole pool.
    tcp::socket socket(asio::make_strand(state->pool));
    co_await acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      if (!net::accept_error_passes(ec)) {
        QLOG_ERROR(kTarget, "сервер остановлен: {}", ec.message());
        co_return;
      }
      // Out of descriptors or memory: give running connections a moment to end.
      asio::steady_timer pause(ex, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // The address's share first: one that holds its share of connections not signed in
    // gets the busy answer at once and takes nothing from the cap.
    const auto remote = socket.remote_endpoint(ec);
    if (ec) continue;
    const bool exempt = state->exempt_loopback && is_loopback(remote.address());
    const bool from_proxy = is_trusted(remote.address(), state->trusted_proxies);
    auto place = state->shares->enter(address_key(remote.address()), exempt, from_proxy);
    if (!place) {
      state->watch->count(Watch::Kind::Busy, address_key(remote.address()));
      refuse_now(socket);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    keep_alive(socket);
    // A place under the cap is taken here, before the connection runs; above the cap a
    // few connections more get one short answer (so /health still answers), and any
    // beyond those are closed at once.
    bool over_cap = false;
    if (state->open->fetch_add(1) >= state->max_connections) {
      state->open->fetch_sub(1);
      if (state->overflow->fetch_add(1) >= kOverflow) {
        state->overflow->fetch_sub(1);
        state->watch->count(Watch::Kind::Busy, address_key(remote.address()));
        refuse_now(socket);
        continue;
      }
      over_cap = true;
    }
    auto strand = socket.get_executor();
    asio::co_spawn(strand, serve_connection(std::move(socket), state, router, over_cap, std::move(place)),
                   log_end("соединение оборвалось"));
  }
}

// Writes the watch's counts once a minute while the server runs.
asio::awaitable<void> flush_every_minute(std::shared_ptr<Watch> watch) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  for (;;) {
    timer.expires_after(Watch::kPeriod);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    watch->flush();
  }
}

}  // namespace

struct Server::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // The homes of upgraded /rpc sockets (rpc.cpp): a thread and a loop each, so that a
  // socket's reads, its typing and the answers to it stay on one thread. Declared after
  // `io`, so they go first: the sessions they hold keep tasks that belong to `io`.
  struct Home {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Home>> homes;
  std::atomic<std::size_t> next_home{0};
  // The account routes' password hashing: few threads, so sign-ins queue here (a bounded
  // queue, shares.hpp) and the loop, /rpc and the engine's pools never wait for it.
  asio::thread_pool accounts;
  // Token look-ups and vault reads and writes: quick store calls that must not wait
  // behind the hashes.
  asio::thread_pool lookups{1};
  std::vector<std::thread> threads;
  std::shared_ptr<tcp::acceptor> acceptor;
  std::shared_ptr<engine::Engine> engine;
  std::shared_ptr<Watch> watch = std::make_shared<Watch>();
  tcp::endpoint bound;
  bool stopped = false;

  Impl(unsigned n, unsigned hashing) : io(static_cast<int>(n)), accounts(std::max(1u, hashing)) {
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
    for (unsigned i = 0; i < n; ++i) {
      auto& home = *homes.emplace_back(std::make_unique<Home>());
      home.thread = std::thread([&home] { home.io.run(); });
    }
  }

  // The next home, in turn.
  asio::any_io_executor home() { return homes[next_home.fetch_add(1) % homes.size()]->io.get_executor(); }
  ~Impl() { stop(); }

  void stop() {
    if (stopped) return;
    stopped = true;
    if (acceptor) {
      asio::post(acceptor->get_executor(), [a = acceptor] {
        boost::system::error_code ec;
        a->close(ec);
      });
    }
    work.reset();
    io.stop();
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
    for (auto& h : homes) {
      h->work.reset();
      h->io.stop();
    }
    for (auto& h : homes) {
      if (h->thread.joinable()) h->thread.join();
    }
    accounts.stop();
    accounts.join();
    lookups.stop();
    lookups.join();
    // The posted close may never have run (io.stop() came first). With every io thread
    // gone the listening socket is closed here, so a stopped server refuses connections at
    // once instead of leaving them unanswered until the Server object goes.
    if (acceptor) {
      boost::system::error_code ec;
      acceptor->close(ec);
    }
    // SSH connections end while every loop they deliver into is still there; what waited
    // on them stays queued in those loops and goes with them.
    if (engine) engine->end_connections();
    // Pending handlers and coroutine frames go with the io_context; the engine is let go
    // first so that nothing of ours keeps it past its executor.
    acceptor.reset();
    engine.reset();
    // The sessions at home go with their loops, while `io` that their tasks belong to is
    // still there.
    homes.clear();
    // What was counted in the last minute is not lost with the server.
    watch->flush();
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

std::uint16_t Server::port() const { return impl_->bound.port(); }
std::string Server::address() const { return format_endpoint(impl_->bound); }
void Server::stop() {
  if (impl_) impl_->stop();
}

Result<Server> serve(ServerConfig config, EngineFactory open, StoreFactory store) {
  // A client's word is trimmed before it is compared: a padded word could never match.
  if (config.register_word && util::trim(config.register_word->view()).size() != config.register_word->size()) {
    return fail("слово регистрации с пробелами по краям не совпадёт ни с одним словом");
  }
  std::vector<asio::ip::address> trusted;
  for (const auto& text : config.trusted_proxies) {
    boost::system::error_code ec;
    auto address = asio::ip::make_address(std::string(util::trim(text)), ec);
    if (ec) return fail("доверенный прокси «" + text + "» — не IP-адрес");
    trusted.push_back(address);
  }
  unsigned n = config.threads ? config.threads : std::max(2u, std::thread::hardware_concurrency());
  auto impl = std::make_unique<Server::Impl>(n, config.hashing_threads);

  auto guard = std::make_shared<Guard>();
  guard->report_to(impl->watch);
  // A core without a token is reached by anybody: its first account needs the word.
  guard->first_account(!config.token.has_value(),
                       config.register_word && !config.register_word->empty()
                           ? std::optional<Secret>(*config.register_word)
                           : std::nullopt);
  auto engine = open(impl->io, guard);
  if (!engine) return fail(std::move(engine).error());
  impl->engine = *engine;
  try {
    impl->engine->resume_publishing();
  } catch (const std::exception& e) {
    QLOG_WARN(kTarget, "не вернуть видимость компьютера: {}", e.what());
  }

  auto state = std::make_shared<AppState>();
  state->token = std::move(config.token);
  if (config.register_word && !config.register_word->empty()) state->register_word = std::move(config.register_word);
  state->core = impl->engine;
  state->guard = guard;
  state->static_dir = config.static_dir;
  state->pool = impl->io.get_executor();
  state->rpc_home = [impl = impl.get()] { return impl->home(); };
  if (store) state->store = store();
  // One-time codes are spent in the accounts' own database, so a restart keeps them spent.
  if (auto kept = state->store) {
    guard->keep_steps(
        [kept](std::string_view account, std::uint64_t step) { return kept->users().spend_code(account, step); });
  }
  state->blocking = impl->accounts.get_executor();
  state->lookups = impl->lookups.get_executor();
  state->shares = std::make_shared<Shares>(config.shares);
  guard->share_hashing(state->shares);
  // Behind a named proxy every address counts, loopback too: the proxy's clients are
  // told apart by what it forwards, and a client on this machine is one client.
  state->exempt_loopback = config.exempt_loopback && trusted.empty();
  state->trusted_proxies = std::move(trusted);
  state->watch = impl->watch;
  state->request_time = config.request_time;
  state->hub = std::make_shared<relay::Hub>(config.relay);
  state->max_connections = config.max_connections ? config.max_connections : automatic_cap();
  state->rpc_idle = config.rpc_idle;
  auto router = make_router();

  const auto bind_error = [&](std::string cause) {
    return fail(Error(std::move(cause)).wrap("не занять адрес " + config.addr));
  };
  auto endpoint = parse_endpoint(config.addr);
  if (!endpoint) return bind_error(endpoint.error().text());
  auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(impl->io));
  boost::system::error_code ec;
  acceptor->open(endpoint->protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(*endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return bind_error(net::error_text(ec));
  impl->bound = acceptor->local_endpoint(ec);
  if (ec) return fail(net::error_text(ec));
  impl->acceptor = acceptor;

  QLOG_INFO(kTarget, "ядро слушает {}, данные в {}", format_endpoint(impl->bound), config.data_dir.string());
  // Runs as long as the loop does; nothing waits for it, and its handler says how it ended.
  asio::co_spawn(impl->io, flush_every_minute(impl->watch), log_end("счёт отказов по адресам остановлен"));
  asio::co_spawn(acceptor->get_executor(), accept_loop(acceptor, state, router), log_end("сервер остановлен"));
  return Server(std::move(impl));
}

}  // namespace quorl::server
