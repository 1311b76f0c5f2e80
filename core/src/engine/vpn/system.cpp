/*
 * Sets and clears the SOCKS proxy entry of a network service on behalf of a tunnel, and remembers
 * in the core which services are still pointed. A service is recorded once its write has succeeded
 * and forgotten once its release has, so whatever the list still holds is what the destructor has
 * to release.
 */
#include "engine/vpn/system.hpp"

#include <algorithm>

#include "engine/core.hpp"
#include "vpn/system_proxy.hpp"

namespace quorl::engine::vpn {

PointedServices::~PointedServices() {
  // The core is going: the person at the machine may still answer the password prompt,
  // but shutting down waits no longer than this.
  auto system = system_;
  // Only ever shortens the limit: a tool limit of 120 s becomes 30 s, one of 5 s stays. Each
  // result is dropped so that one failed release does not keep the remaining services from their
  // turn.
  system.tool_limit = std::min(system.tool_limit, std::chrono::milliseconds(30'000));
  for (const auto& service : services_) (void)quorl::vpn::system_proxy::release_socks(system, service);
}

// A repeated service is stored once. The tools given last replace the earlier ones and serve the
// whole list at destruction.
void PointedServices::add(const std::string& service, const quorl::vpn::System& system) {
  std::lock_guard lock(lock_);
  system_ = system;
  if (std::find(services_.begin(), services_.end(), service) == services_.end()) services_.push_back(service);
}

void PointedServices::remove(const std::string& service) {
  std::lock_guard lock(lock_);
  std::erase(services_, service);
}

std::vector<std::string> PointedServices::list() const {
  std::lock_guard lock(lock_);
  return services_;
}

quorl::vpn::System system_of(const Core& core) { return core.part<SystemPart>().get(); }

void set_system(const Core& core, quorl::vpn::System system) { core.part<SystemPart>().set(std::move(system)); }

Result<std::string> point_system_proxy(const Core& core, const std::optional<std::string>& service,
                                       std::uint16_t socks_port) {
  const auto sys = system_of(core);
  std::string name;
  if (service) {
    name = *service;
  } else {
    const auto all = QTRY(quorl::vpn::system_proxy::services(sys));
    if (all.empty()) return std::unexpected(Error("У машины нет ни одной сетевой службы"));
    name = all.front();
  }
  QTRY(quorl::vpn::system_proxy::point_socks(sys, name, socks_port));
  core.part<PointedServices>().add(name, sys);
  return name;
}

Status restore_system_proxy(const Core& core, const std::string& service) {
  // A failed release returns here, which leaves the service listed for the destructor to try
  // again.
  QTRY(quorl::vpn::system_proxy::release_socks(system_of(core), service));
  core.part<PointedServices>().remove(service);
  return {};
}

}  // namespace quorl::engine::vpn
