// start() opens the real engine; kept apart so the server library itself links no engine.
#include "engine/engine.hpp"
#include "engine/publish/publish.hpp"
#include "guard.hpp"
#include "outbox.hpp"
#include "server.hpp"
#include "util/log.hpp"

namespace quorl::server {

Result<Server> start(ServerConfig config) { return start(std::move(config), {}); }

Result<Server> start(ServerConfig config, std::function<void(engine::Core&)> prepare) {
  limit_malloc_arenas();
  const auto data_dir = config.data_dir;
  const bool local = config.local;
  const bool ensure_user = config.ensure_user;
  const std::uint16_t ssh_port = config.ssh_port;
  // The account and vault routes use the engine's own store: one database, one mutex.
  std::shared_ptr<store::Store> store;
  return serve(
      std::move(config),
      [&](boost::asio::io_context& io, std::shared_ptr<Guard> guard) -> Result<std::shared_ptr<engine::Engine>> {
        auto core = QTRY(engine::Core::open(data_dir, local, ensure_user));
        core->set_login_guard(std::move(guard));
        if (prepare) prepare(*core);
        engine::publish::set_ssh_port(*core, ssh_port);
        store = core->shared_store();
        return engine::make_engine(std::move(core), io);
      },
      [&] { return store; });
}

}  // namespace quorl::server
