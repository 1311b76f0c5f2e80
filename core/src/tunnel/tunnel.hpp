#pragma once
// The process-wide tunnel: at most one runs, whichever channel started it. A local
// SOCKS5 and HTTP proxy on loopback sends every connection through the tunnel's upstream;
// the slot below holds the one that runs (the engine keeps it as a part of the core, the
// tunnel rows fill it, dialling reads its upstream).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "json/json.hpp"
#include "task/limits.hpp"
#include "util/error.hpp"

namespace quorl::proxies {
struct Upstream;
}  // namespace quorl::proxies

namespace quorl::tunnel {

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

// A SOCKS5 and an HTTP listener on 127.0.0.1 at free ports, accepting on the pool below
// `executor` (never on the caller's strand); every connection goes through `upstream`
// under `limits`, and a client has the handshake limit for its request. The binding's error
// is the result.
Result<std::shared_ptr<Listener>> serve(const boost::asio::any_io_executor& executor,
                                        std::shared_ptr<const quorl::proxies::Upstream> upstream,
                                        const task::Limits& limits);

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

// The running tunnel as the front end sees it: null, or {httpPort, port, ruleId, server,
// system}, with "error" too once a listener of its local proxy stopped accepting on its own
// (left out while both accept).
json::Value state(const std::optional<Running>& running);

}  // namespace quorl::tunnel
