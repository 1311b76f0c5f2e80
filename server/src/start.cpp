// start() opens the real engine; kept apart so the server library itself links no engine.
#include "guard.hpp"
#include "server.hpp"

namespace quorl::server {

Result<Server> start(ServerConfig config) {
  engine::EngineConfig engine_config;
  engine_config.data_dir = config.data_dir;
  engine_config.local = config.local;
  engine_config.ensure_user = config.ensure_user;
  return serve(std::move(config), [engine_config](boost::asio::io_context& io,
                                                  std::shared_ptr<Guard> guard) mutable {
    engine_config.login_guard = std::move(guard);
    return engine::open_engine(engine_config, io);
  });
}

}  // namespace quorl::server
