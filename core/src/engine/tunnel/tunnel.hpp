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
#include "util/error.hpp"

namespace quorl::proxies {
struct Upstream;
}  // namespace quorl::proxies

namespace quorl::engine::tunnel {

// The local proxy of a tunnel: a SOCKS5 and an HTTP listener on 127.0.0.1 that send
// every connection through the tunnel's upstream.
class Listener {
 public:
  virtual ~Listener() = default;  // stops it
  virtual std::uint16_t socks_port() const = 0;
  virtual std::uint16_t http_port() const = 0;
  // Closes both listeners; connections accepted before run on to their end. From any
  // thread, without waiting; later calls do nothing.
  virtual void stop() = 0;
  // Why a listener stopped accepting on its own; nothing while both accept.
  virtual std::optional<std::string> error() const = 0;
};

// The tunnel that runs.
struct Running {
  std::string rule_id;                    // the saved network setting it serves
  std::shared_ptr<Listener> listener;     // its local proxy; the last copy going stops it
  std::optional<std::string> system;      // network service whose system proxy points here
  std::shared_ptr<const quorl::proxies::Upstream> upstream;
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
  std::shared_ptr<const quorl::proxies::Upstream> route() const;

 private:
  mutable std::mutex lock_;
  std::optional<Running> running_;
};

inline Slot& slot(const Core& core) { return core.part<Slot>(); }

// Stops a tunnel that left the slot: its listener closes, and a service whose system proxy
// it pointed at itself gets that SOCKS entry turned off again (a blocking tool run); the
// tool's error is the result, the tunnel is stopped in any case.
Status stop(const Core& core, Running running);
// Takes the running tunnel out of the slot and stops it; nothing to do without one.
Status stop(const Core& core);

// The running tunnel as the front end sees it: null, or {httpPort, port, ruleId, server,
// system}, with "error" too once a listener of its local proxy stopped accepting on its own
// (left out while both accept).
json::Value state(const Core& core);

}  // namespace quorl::engine::tunnel
