#include "tunnel/tunnel.hpp"

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "proxies/local_server.hpp"
#include "proxies/upstream.hpp"

namespace quorl::tunnel {

namespace {

namespace asio = boost::asio;

// The executor below any strand the caller runs on: the listeners and their connections
// get strands of their own over the whole pool, never the requesting channel's strand.
asio::any_io_executor pool_of(const asio::any_io_executor& ex) {
  if (auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return s->get_inner_executor();
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
  return ex;
}

class LocalProxy final : public Listener {
 public:
  explicit LocalProxy(std::unique_ptr<quorl::proxies::LocalServer> server) : server_(std::move(server)) {}
  std::uint16_t socks_port() const override { return server_->socks_port(); }
  std::uint16_t http_port() const override { return server_->http_port(); }
  void stop() override { server_->stop(); }
  std::optional<std::string> error() const override { return server_->error(); }

 private:
  std::unique_ptr<quorl::proxies::LocalServer> server_;
};

}  // namespace

Result<std::shared_ptr<Listener>> serve(const asio::any_io_executor& executor,
                                        std::shared_ptr<const quorl::proxies::Upstream> upstream, const task::Limits& limits) {
  // Every client connection makes its own connection through the upstream (an exit: its
  // own channel on the shared SSH connection).
  quorl::proxies::Dial dial = [upstream = std::move(upstream), limits](quorl::proxies::Target target, std::uint16_t port) {
    quorl::proxies::ConnectOptions options;
    options.limits = limits;
    return quorl::proxies::connect(upstream, std::move(target), port, std::move(options));
  };
  quorl::proxies::LocalServerOptions options;
  options.handshake = limits.handshake;
  auto server = QTRY(quorl::proxies::serve(pool_of(executor), std::move(dial), options));
  return std::shared_ptr<Listener>(std::make_shared<LocalProxy>(std::move(server)));
}

}  // namespace quorl::tunnel
