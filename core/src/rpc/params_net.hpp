#pragma once
// Parameters of the process-wide tunnel, saved network settings, proxies of the
// inventory, the system proxy of a network service and VLESS servers, with the records
// nested in them (NetRuleInput, ProxyInput and proxy::Config are shared records with
// tables of their own). The reader does not look inside a setting's `config` and `secrets`:
// their shapes are enforced where a setting is used (saved_network).
#include <optional>
#include <string>
#include <type_traits>

#include "records/inputs.hpp"
#include "records/model.hpp"
#include "records/reader.hpp"

namespace quorl::rpc {

// tunnel.start: `service` is looked at only while `system` is true; none there means the
// first service the system lists.
struct TunnelStart {
  std::string id;
  bool system = false;
  std::optional<std::string> service;
  friend bool operator==(const TunnelStart&, const TunnelStart&) = default;
};

// net.save: no id stores a new setting.
struct NetSave {
  std::optional<std::string> id;
  model::NetRuleInput rule;
};

// proxy.save: no id stores a new proxy.
struct ProxySave {
  std::optional<std::string> id;
  model::ProxyInput proxy;
  friend bool operator==(const ProxySave&, const ProxySave&) = default;
};

// proxy.set: the settings to write to the named network service.
struct ProxySet {
  std::string name;
  proxy::Config config;
  friend bool operator==(const ProxySet&, const ProxySet&) = default;
};

// vless.add: no id stores a new setting; no name takes the one the link gives.
struct VlessAdd {
  Secret link;
  std::optional<std::string> id;
  std::optional<std::string> name;
  friend bool operator==(const VlessAdd&, const VlessAdd&) = default;
};

const records::RecordSpec<TunnelStart>& record_spec(std::type_identity<TunnelStart>);
const records::RecordSpec<NetSave>& record_spec(std::type_identity<NetSave>);
const records::RecordSpec<ProxySave>& record_spec(std::type_identity<ProxySave>);
const records::RecordSpec<ProxySet>& record_spec(std::type_identity<ProxySet>);
const records::RecordSpec<VlessAdd>& record_spec(std::type_identity<VlessAdd>);

}  // namespace quorl::rpc
