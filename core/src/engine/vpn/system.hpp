#pragma once
// The engine's side of the system proxy and the system VPN: the tools the core drives
// (replaced by tests), and the steps the process-wide tunnel takes on a network service's
// system proxy when it starts and when it goes.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "vpn/tools.hpp"

namespace quorl::engine {
class Core;
}

namespace quorl::engine::vpn {

// A part of the Core: the tools and waits every system call of this core uses.
class SystemPart {
 public:
  quorl::vpn::System get() const {
    std::lock_guard lock(lock_);
    return system_;
  }
  void set(quorl::vpn::System system) {
    std::lock_guard lock(lock_);
    system_ = std::move(system);
  }

 private:
  mutable std::mutex lock_;
  quorl::vpn::System system_;
};

// A part of the Core: the services whose system proxy a tunnel of this core points at
// itself. Whatever is still here when the core goes is turned off then, so the system is
// never left pointing at a port that nobody listens on.
class PointedServices {
 public:
  PointedServices() = default;
  PointedServices(const PointedServices&) = delete;
  PointedServices& operator=(const PointedServices&) = delete;
  ~PointedServices();
  void add(const std::string& service, const quorl::vpn::System& system);
  void remove(const std::string& service);
  std::vector<std::string> list() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> services_;
  quorl::vpn::System system_;
};

quorl::vpn::System system_of(const Core& core);
void set_system(const Core& core, quorl::vpn::System system);

// The tunnel starts with the system option: the service (the given one, else the first
// the system lists; "У машины нет ни одной сетевой службы" when there is none) gets its
// SOCKS entry pointed at 127.0.0.1:`socks_port`. Only that entry is written. The service
// is the result, to be kept with the running tunnel.
Result<std::string> point_system_proxy(const Core& core, const std::optional<std::string>& service,
                                       std::uint16_t socks_port);

// The tunnel that set the service's system proxy is gone (stopped or replaced): the SOCKS
// entry is turned off again, nothing else is written. (When the core itself goes, its
// PointedServices part does the same for what is left.)
Status restore_system_proxy(const Core& core, const std::string& service);

}  // namespace quorl::engine::vpn
