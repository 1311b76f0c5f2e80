#include "forwards/forward.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "net/accept.hpp"
#include "net/error_text.hpp"
#include "ssh/direct_tcpip.hpp"
#include "task/task.hpp"
#include "util/log.hpp"

namespace quorl::forwards {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kLog = "quorl_core::forward";
constexpr int kBacklog = 128;

// The executor below any strand the caller runs on: tasks get strands of their own over the
// whole pool, never strands of the caller's strand.
asio::any_io_executor pool_of(const asio::any_io_executor& ex) {
  if (auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return s->get_inner_executor();
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
  return ex;
}

}  // namespace

struct Forward::State {
  State(asio::any_io_executor pool_, tcp::acceptor acceptor_, ssh::ClientHandle session_, std::string dest_host_,
        std::uint16_t dest_port_)
      : pool(std::move(pool_)),
        acceptor(std::move(acceptor_)),
        session(std::move(session_)),
        dest_host(std::move(dest_host_)),
        dest_port(dest_port_) {}

  asio::any_io_executor pool;
  // The listener is touched by the accept task only, once it runs.
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  ssh::ClientHandle session;
  std::string dest_host;
  std::uint16_t dest_port;
  // Shared with the connections' copying on the SSH connection's thread, which may outlive
  // the forward by a moment.
  std::shared_ptr<Stats> stats = std::make_shared<Stats>();
  std::atomic<bool> accepting{true};

  mutable std::mutex error_mu;
  std::optional<std::string> channel_error;
  std::optional<std::string> listener_error;

  // The connections' tasks: dropping one ends its connection. A task that has ended stays
  // until the next connection is accepted.
  std::mutex conns_mu;
  bool stopping = false;
  std::vector<task::Task> conns;

  void set_channel_error(std::optional<std::string> text) {
    std::lock_guard lock(error_mu);
    channel_error = std::move(text);
  }

  // Keeps a new connection's task, and lets go of those that have ended. Once the forward
  // is stopping, the new one is let go too, which ends it.
  void keep(task::Task conn) {
    std::vector<task::Task> ended;
    std::lock_guard lock(conns_mu);
    for (auto& t : conns)
      if (!t.running()) ended.push_back(std::move(t));
    std::erase_if(conns, [](const task::Task& t) { return !t; });
    if (stopping)
      ended.push_back(std::move(conn));
    else
      conns.push_back(std::move(conn));
    // The lock goes first, then `ended` (declared before it).
  }
  // Ends every connection (also those still opening their channel), without waiting.
  void stop_connections() {
    std::vector<task::Task> ending;
    std::lock_guard lock(conns_mu);
    stopping = true;
    ending.swap(conns);
  }
};

namespace {

using State = Forward::State;

// Counts a connection as live for as long as it exists, however its task ends.
struct Live {
  explicit Live(Stats& s) : stats(s) { stats.live.fetch_add(1, std::memory_order_relaxed); }
  ~Live() { stats.live.fetch_sub(1, std::memory_order_relaxed); }
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;
  Stats& stats;
};

asio::awaitable<void> serve_conn(std::shared_ptr<State> st, tcp::socket socket) {
  co_await asio::this_coro::throw_if_cancelled(false);
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  ssh::DirectTcpip remote(st->session);
  ssh::TcpTarget target{st->dest_host, st->dest_port, ec ? std::string("0.0.0.0") : peer.address().to_string(),
                        ec ? std::uint16_t{0} : peer.port()};
  auto opening = remote.open(std::move(target));
  auto opened = co_await std::move(opening);
  if (!opened) {
    // A stop during the opening is no failure of the server.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() == asio::cancellation_type::none)
      st->set_channel_error(fmt::format("сервер не открыл канал: {}", opened.error().text()));
    co_return;
  }
  st->set_channel_error(std::nullopt);
  Live live(*st->stats);
  st->stats->served.fetch_add(1, std::memory_order_relaxed);
  // The SSH connection's thread copies the bytes itself. Its error needs no report: the
  // connection simply ends.
  const int fd = socket.release(ec);
  if (ec) co_return;
  auto copying = remote.splice(fd, std::shared_ptr<std::atomic<std::uint64_t>>(st->stats, &st->stats->bytes));
  (void)co_await std::move(copying);
}

void accepted(const std::shared_ptr<State>& st, tcp::socket socket) {
  st->keep(task::Task::spawn(st->pool, serve_conn(st, std::move(socket)), "проброс порта: подключение"));
}

asio::awaitable<void> accept_loop(std::shared_ptr<State> st) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto accepting = net::accept_connections(
      st->acceptor, st->pool, [&st](tcp::socket socket) { accepted(st, std::move(socket)); },
      fmt::format("проброс порта {}", st->port));
  const auto end = co_await std::move(accepting);
  if (end) {
    // A listener that no longer accepts must not look like a running forward.
    std::string why = fmt::format("порт {} больше не принимает подключения: {}", st->port, net::error_text(*end));
    QLOG_WARN(kLog, "порт {} больше не принимает подключения: {}", st->port, end->message());
    {
      std::lock_guard lock(st->error_mu);
      st->listener_error = std::move(why);
    }
    st->accepting = false;
  }
  // The port is free once the task has ended.
  boost::system::error_code cec;
  st->acceptor.close(cec);
}

}  // namespace

Forward::Forward(std::shared_ptr<State> state, task::Task accept) : state_(std::move(state)), accept_(std::move(accept)) {}

Forward::~Forward() {
  accept_.cancel();
  if (state_) state_->stop_connections();
}

asio::awaitable<void> Forward::stop() {
  accept_.cancel();
  auto ending = accept_.done();
  co_await std::move(ending);
  state_->stop_connections();
}

const Stats& Forward::stats() const { return *state_->stats; }

std::optional<std::string> Forward::error() const {
  std::lock_guard lock(state_->error_mu);
  return state_->listener_error ? state_->listener_error : state_->channel_error;
}

bool Forward::accepting() const { return state_->accepting.load(); }

std::uint16_t Forward::port() const { return state_->port; }

asio::awaitable<Result<std::unique_ptr<Forward>>> start(ssh::ClientHandle session, model::ForwardRule rule) {
  auto pool = pool_of(co_await asio::this_coro::executor);
  auto busy = [&](std::string cause) {
    return Error(std::move(cause)).wrap(fmt::format("не выходит занять {}:{}", rule.bindAddr, rule.bindPort));
  };
  tcp::resolver resolver(pool);
  boost::system::error_code rec;
  auto resolving = resolver.async_resolve(rule.bindAddr, std::to_string(rule.bindPort),
                                          asio::redirect_error(asio::use_awaitable, rec));
  const tcp::resolver::results_type results = co_await std::move(resolving);
  if (rec) co_return fail(busy(net::error_text(rec)));
  // A name with no address at all reads as the connect's does for the same answer.
  if (results.empty()) co_return fail(busy(net::error_text(asio::error::host_not_found)));

  std::optional<tcp::acceptor> bound;
  boost::system::error_code last;
  for (const auto& entry : results) {
    tcp::acceptor acceptor(pool);
    boost::system::error_code ec;
    acceptor.open(entry.endpoint().protocol(), ec);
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
  if (!bound) co_return fail(busy(net::error_text(last)));

  boost::system::error_code ec;
  const auto local = bound->local_endpoint(ec);
  auto st = std::make_shared<State>(pool, std::move(*bound), std::move(session), rule.destHost, rule.destPort);
  st->port = ec ? rule.bindPort : local.port();
  QLOG_INFO(kLog, "проброс порта запущен: {}:{} -> {}:{}", rule.bindAddr, st->port, rule.destHost, rule.destPort);
  auto accept = task::Task::spawn(pool, accept_loop(st), "проброс порта: приём");
  co_return std::make_unique<Forward>(std::move(st), std::move(accept));
}

}  // namespace quorl::forwards
