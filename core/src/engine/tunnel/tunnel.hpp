#pragma once
// The process-wide tunnel: at most one runs, whichever channel started it. Its slot is a
// part of the Core; the tunnel methods fill it, dialling reads its upstream.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/core.hpp"
#include "json/json.hpp"

namespace quorl::net {
class Upstream;
class Tunnel;
}  // namespace quorl::net

namespace quorl::engine::tunnel {

// The tunnel that runs.
struct Running {
  std::string rule_id;                    // the saved network setting it serves
  std::shared_ptr<net::Tunnel> tunnel;  // its listeners; letting go stops them
  std::optional<std::string> system;      // network service whose system proxy points here
  std::shared_ptr<net::Upstream> upstream;
  std::string server;                     // the upstream's label
  std::uint16_t port = 0;                 // SOCKS5 listener on 127.0.0.1
  std::uint16_t http_port = 0;            // HTTP listener on 127.0.0.1
};

// Each call holds the slot's lock for one step only; what leaves it is let go outside.
class Slot {
 public:
  std::optional<Running> get() const;           // a copy of the occupant
  std::optional<Running> put(Running running);  // gives back the one it replaced
  std::optional<Running> take();
  // The upstream of the running tunnel, or nothing.
  std::shared_ptr<net::Upstream> route() const;

 private:
  mutable std::mutex lock_;
  std::optional<Running> running_;
};

inline Slot& slot(const Core& core) { return core.part<Slot>(); }

// The running tunnel as the front end sees it: null, or {httpPort, port, ruleId, server, system}.
json::Value state(const Core& core);

}  // namespace quorl::engine::tunnel
