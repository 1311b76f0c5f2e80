/*
 * Listens on a local port and relays each accepted connection through an SSH channel to one fixed
 * destination. start() binds the port, builds the State and spawns accept_loop, which spawns a
 * serve_conn for each connection; that opens the channel and lets pump copy both ways. Tunnel,
 * loop and connections share the State, so it outlives the Tunnel while any of them still runs.
 * The listener is worked on its own strand and each Link on another, while the error texts and the
 * map of links are guarded by mutexes. Stopping goes through State::shutdown, which closes the
 * listener and posts a stop to the registered links.
 */
#include "forward/tunnel.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "net/tcp_socket.hpp"
#include "ssh/direct_tcpip.hpp"
#include "util/log.hpp"

namespace quorl::forward {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;

namespace {

constexpr const char* kLog = "quorl_core::forward";
// Each direction has a buffer of its own, so a connection being copied holds 64 KiB.
constexpr std::size_t kBuffer = 32 * 1024;
constexpr int kBacklog = 128;
// After an accept error that concerns only the connection being accepted (or a passing
// shortage of descriptors or memory), the listener waits this long and goes on.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// The executor below any strand the caller runs on: connections get strands of their own
// over the whole pool, never strands of the caller's strand.
asio::any_io_executor pool_of(const asio::any_io_executor& ex) {
  // target() matches only the exact type stored, so both kinds of strand are tried; an executor of
  // another type comes back unchanged.
  if (auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return s->get_inner_executor();
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
  return ex;
}

// Sorts accept_loop's errors: true means pause and try again, false closes the listener for good.
bool passing(const boost::system::error_code& ec) {
  namespace e = asio::error;
  return ec == e::connection_aborted || ec == e::connection_reset || ec == e::no_descriptors ||
         ec == e::no_buffer_space || ec == e::no_memory || ec == e::try_again || ec == e::interrupted ||
         ec == boost::system::errc::too_many_files_open_in_system || ec == boost::system::errc::protocol_error;
}

// One accepted connection. Everything in it is touched on its strand only.
struct Link {
  explicit Link(asio::any_io_executor pool) : strand(asio::make_strand(pool)) {}
  Strand strand;
  std::unique_ptr<relay::Duplex> local;
  std::unique_ptr<ssh::DirectTcpip> remote;
  // Remembers a stop that came before the streams existed; serve_conn looks at it before it opens
  // a channel.
  bool stopped = false;

  // Closes the streams but does not free them: the coroutines may still be waiting on them, and
  // serve_conn frees them at its end.
  void stop() {
    stopped = true;
    if (local) local->close();
    if (remote) remote->close();
  }
};

}  // namespace

struct Tunnel::State {
  State(asio::any_io_executor pool_, Strand strand_, tcp::acceptor acceptor_, ssh::ClientHandle session_,
        std::string dest_host_, std::uint16_t dest_port_)
      : pool(std::move(pool_)),
        strand(std::move(strand_)),
        acceptor(std::move(acceptor_)),
        pause(strand),
        session(std::move(session_)),
        dest_host(std::move(dest_host_)),
        dest_port(dest_port_) {}

  asio::any_io_executor pool;
  Strand strand;  // the listener's
  tcp::acceptor acceptor;
  // Built from the member `strand`, so it must stay declared after it: members are initialised in
  // declaration order.
  asio::steady_timer pause;
  bool stopped = false;  // on the listener's strand
  // Written once in start() before the accept loop is spawned and only read afterwards, so it
  // needs no lock.
  std::uint16_t port = 0;
  ssh::ClientHandle session;
  std::string dest_host;
  std::uint16_t dest_port;
  Stats stats;
  std::atomic<bool> accepting{true};

  mutable std::mutex error_mu;
  // The next channel that opens clears this one; a listener error stays.
  std::optional<std::string> channel_error;
  std::optional<std::string> listener_error;

  std::mutex links_mu;
  // Guarded by links_mu together with the map: a connection is either in the map when shutdown()
  // reads it or refused by enlist(), so none slips past a stop.
  bool stopping = false;
  std::uint64_t next_link = 0;
  // Weak, so the map keeps no finished connection alive; the running serve_conn owns its Link.
  std::map<std::uint64_t, std::weak_ptr<Link>> links;

  void set_channel_error(std::optional<std::string> text) {
    std::lock_guard lock(error_mu);
    channel_error = std::move(text);
  }

  // Registers a connection so a stop reaches it; false once the forward is stopping.
  bool enlist(const std::shared_ptr<Link>& link, std::uint64_t& id) {
    std::lock_guard lock(links_mu);
    if (stopping) return false;
    id = next_link++;
    links.emplace(id, link);
    return true;
  }
  void delist(std::uint64_t id) {
    std::lock_guard lock(links_mu);
    links.erase(id);
  }

  // On the listener's strand: closes the listener, then tells every connection to end.
  void shutdown() {
    // Tunnel::stop and the destructor both lead here, so a second call must do nothing.
    if (stopped) return;
    stopped = true;
    boost::system::error_code ec;
    // Ends a pending accept with operation_aborted; the cancel after it wakes a loop that is
    // sitting out its pause.
    acceptor.close(ec);
    pause.cancel();
    // Gathered under the lock, told to stop after it is released. A link whose connection is
    // already gone yields null and is passed over.
    std::vector<std::shared_ptr<Link>> live;
    {
      std::lock_guard lock(links_mu);
      stopping = true;
      for (auto& [id, weak] : links)
        if (auto link = weak.lock()) live.push_back(std::move(link));
    }
    // A Link may be touched on its own strand only, so the stop is posted there, and shutdown()
    // returns without waiting for it to run.
    for (auto& link : live) asio::post(link->strand, [link] { link->stop(); });
  }
};

namespace {

using State = Tunnel::State;
using namespace asio::experimental::awaitable_operators;

// The copying of one connection.
struct Copy {
  relay::Duplex& local;
  relay::Duplex& remote;
  Stats& stats;
  bool aborted = false;

  // Closing both sides also ends the read or write the other direction is waiting in; the flag
  // keeps the second failing direction from closing them again.
  void abort() {
    if (aborted) return;
    aborted = true;
    local.close();
    remote.close();
  }
};

// One direction: copies until `from` ends, then passes the end on to `to`. A read or
// write error ends both directions.
asio::awaitable<void> one_way(Copy& c, relay::Duplex& from, relay::Duplex& to) {
  std::vector<char> buffer(kBuffer);
  for (;;) {
    std::span<char> space(buffer);
    auto reading = from.read_some(space);
    auto n = co_await std::move(reading);
    if (!n) {
      c.abort();
      co_return;
    }
    // Zero bytes mean that `from` has ended. Only this direction stops, so a client that has
    // finished sending can still receive the answer.
    if (*n == 0) break;
    std::string_view chunk(buffer.data(), *n);
    auto writing = to.write_all(chunk);
    auto written = co_await std::move(writing);
    if (!written) {
      c.abort();
      co_return;
    }
    // Counted once written, both directions into one number: 100 bytes out and 900 back add 1000.
    c.stats.bytes.fetch_add(*n, std::memory_order_relaxed);
  }
  // Its result does not matter: a side that is really gone fails the other direction.
  auto ending = to.shutdown_send();
  (void)co_await std::move(ending);
}

asio::awaitable<void> pump(relay::Duplex& local, relay::Duplex& remote, Stats& stats) {
  Copy c{local, remote, stats};
  // Waits for both directions, which keeps `c` alive while either still refers to it.
  co_await (one_way(c, local, remote) && one_way(c, remote, local));
}

// Takes its shares of the state and the link by value, so both last as long as the connection,
// even after the Tunnel is gone.
asio::awaitable<void> serve_conn(std::shared_ptr<State> st, std::shared_ptr<Link> link, std::uint64_t id,
                                 tcp::socket socket) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  link->local = relay::make_tcp_stream(std::move(socket));
  // A stop posted to this strand may have run before this coroutine got here, when there was no
  // stream to close yet.
  if (!link->stopped) {
    link->remote = std::make_unique<ssh::DirectTcpip>(st->session);
    ssh::TcpTarget target{st->dest_host, st->dest_port, ec ? std::string("0.0.0.0") : peer.address().to_string(),
                          ec ? std::uint16_t{0} : peer.port()};
    auto opening = link->remote->open(std::move(target));
    auto opened = co_await std::move(opening);
    if (!opened) {
      // A stop during the opening is no failure of the server.
      if (!link->stopped) st->set_channel_error(fmt::format("сервер не открыл канал: {}", opened.error().text()));
    } else {
      st->set_channel_error(std::nullopt);
      st->stats.live.fetch_add(1, std::memory_order_relaxed);
      st->stats.served.fetch_add(1, std::memory_order_relaxed);
      co_await pump(*link->local, *link->remote, st->stats);
      st->stats.live.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  // The streams are freed here, on the link's strand, and not wherever the last share of the Link
  // happens to be dropped.
  st->delist(id);
  link->remote.reset();
  link->local.reset();
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> st) {
  // Awaitables are named before they are awaited and results are not unpacked by structured
  // bindings: g++ 12 mishandles both inside coroutines.
  for (;;) {
    auto link = std::make_shared<Link>(st->pool);
    // The socket belongs to the new link's strand from the start, while the accept itself is
    // awaited on the listener's.
    tcp::socket socket(link->strand);
    boost::system::error_code ec;
    auto accepting = st->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(accepting);
    // Both are tested because a connection may have been accepted just before the shutdown, and
    // then ec holds no error.
    if (st->stopped || ec == asio::error::operation_aborted) co_return;
    if (!ec) {
      std::uint64_t id = 0;
      if (!st->enlist(link, id)) co_return;  // stopping: the socket closes here
      asio::co_spawn(link->strand, serve_conn(st, link, id, std::move(socket)), asio::detached);
    } else if (passing(ec)) {
      QLOG_WARN(kLog, "проброс порта {}: подключение не принято: {}", st->port, ec.message());
      // Without the pause a lasting shortage of descriptors would make this loop spin.
      st->pause.expires_after(kAcceptPause);
      boost::system::error_code pec;
      auto pausing = st->pause.async_wait(asio::redirect_error(asio::use_awaitable, pec));
      co_await std::move(pausing);
      // A cancelled wait and one that ran out both arrive here; only the flag tells them apart.
      if (st->stopped) co_return;
    } else {
      // A listener that no longer accepts must not look like a running forward.
      std::string why = fmt::format("порт {} больше не принимает подключения: {}", st->port, ec.message());
      QLOG_WARN(kLog, "{}", why);
      {
        std::lock_guard lock(st->error_mu);
        st->listener_error = std::move(why);
      }
      // Set after the text, so whoever sees false here finds the reason in error(). Connections
      // already accepted go on.
      st->accepting = false;
      boost::system::error_code cec;
      st->acceptor.close(cec);
      co_return;
    }
  }
}

// A coroutine only so that stop() can await it: the caller resumes after shutdown() has run on the
// listener's strand.
asio::awaitable<void> shutdown_on_strand(std::shared_ptr<State> st) {
  st->shutdown();
  co_return;
}

}  // namespace

Tunnel::Tunnel(std::shared_ptr<State> state) : state_(std::move(state)) {}

Tunnel::~Tunnel() {
  if (!state_) return;
  // A destructor can't wait, so the port may still be held for a moment afterwards; await stop()
  // first when it is needed again. The handler's share keeps the State alive until it has run.
  asio::post(state_->strand, [st = state_] { st->shutdown(); });
}

asio::awaitable<void> Tunnel::stop() {
  auto stopping = asio::co_spawn(state_->strand, shutdown_on_strand(state_), asio::use_awaitable);
  co_await std::move(stopping);
}

const Stats& Tunnel::stats() const { return state_->stats; }

std::optional<std::string> Tunnel::error() const {
  std::lock_guard lock(state_->error_mu);
  // A dead listener outweighs a failed channel, since no further connection can come.
  return state_->listener_error ? state_->listener_error : state_->channel_error;
}

bool Tunnel::accepting() const { return state_->accepting.load(); }

std::uint16_t Tunnel::port() const { return state_->port; }

asio::awaitable<Result<std::unique_ptr<Tunnel>>> start(ssh::ClientHandle session, model::ForwardRule rule) {
  auto pool = pool_of(co_await asio::this_coro::executor);
  auto busy = [&](std::string cause) {
    return Error(std::move(cause)).wrap(fmt::format("не выходит занять {}:{}", rule.bindAddr, rule.bindPort));
  };
  tcp::resolver resolver(pool);
  boost::system::error_code rec;
  auto resolving = resolver.async_resolve(rule.bindAddr, std::to_string(rule.bindPort),
                                          asio::redirect_error(asio::use_awaitable, rec));
  const tcp::resolver::results_type results = co_await std::move(resolving);
  if (rec) co_return fail(busy(rec.message()));
  if (results.empty()) co_return fail(busy("could not resolve to any address"));

  Strand strand = asio::make_strand(pool);
  std::optional<tcp::acceptor> bound;
  boost::system::error_code last;
  // The first address that can be listened on wins and the others are left unused. If none can,
  // the error of the last one tried is reported.
  for (const auto& entry : results) {
    tcp::acceptor acceptor(strand);
    boost::system::error_code ec;
    acceptor.open(entry.endpoint().protocol(), ec);
    // Each step runs only if those before it succeeded, so `ec` keeps the first failure of this
    // address.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(entry.endpoint(), ec);
    if (!ec) acceptor.listen(kBacklog, ec);
    if (ec) {
      last = ec;
      continue;
    }
    bound.emplace(std::move(acceptor));
    break;
  }
  if (!bound) co_return fail(busy(last.message()));

  boost::system::error_code ec;
  const auto local = bound->local_endpoint(ec);
  auto st = std::make_shared<State>(pool, strand, std::move(*bound), std::move(session), rule.destHost, rule.destPort);
  // With bindPort 0 the system picks a free port, and the listener's own endpoint tells which; the
  // rule's number stands in if that can't be read.
  st->port = ec ? rule.bindPort : local.port();
  QLOG_INFO(kLog, "проброс порта запущен: {}:{} -> {}:{}", rule.bindAddr, st->port, rule.destHost, rule.destPort);
  // The loop gets its own share of the state before `st` is moved into the Tunnel, and may accept
  // connections before start() returns.
  asio::co_spawn(strand, accept_loop(st), asio::detached);
  co_return std::make_unique<Tunnel>(std::move(st));
}

}  // namespace quorl::forward
