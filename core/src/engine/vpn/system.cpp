#include "engine/vpn/system.hpp"

#include "engine/core.hpp"
#include "vpn/system_proxy.hpp"

namespace quorl::engine::vpn {

quorl::vpn::System system_of(const Core& core) { return core.part<SystemPart>().get(); }

void set_system(const Core& core, quorl::vpn::System system) { core.part<SystemPart>().set(std::move(system)); }

Result<std::string> point_system_proxy(const Core& core, const std::optional<std::string>& service,
                                       std::uint16_t socks_port) {
  const auto sys = system_of(core);
  std::string name;
  if (service) {
    name = *service;
  } else {
    const auto all = QTRY(proxy::services(sys));
    if (all.empty()) return std::unexpected(Error("У машины нет ни одной сетевой службы"));
    name = all.front();
  }
  QTRY(proxy::point_socks(sys, name, socks_port));
  return name;
}

Status restore_system_proxy(const Core& core, const std::string& service) {
  QTRY(proxy::release_socks(system_of(core), service));
  return {};
}

}  // namespace quorl::engine::vpn
