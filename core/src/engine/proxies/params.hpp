#pragma once
// Parameters of the inventory's proxies, of the saved network settings and of adding a
// VLESS server by link, with the records nested in them (NetRuleInput and ProxyInput
// are shared records with tables of their own). The reader does not look inside a
// setting's `config` and `secrets`: their shapes are enforced where a setting is used
// (the tunnel's and the system's own readers).
#include <optional>
#include <string>
#include <type_traits>

#include "records/inputs.hpp"
#include "records/model.hpp"
#include "records/reader.hpp"
#include "util/secret.hpp"

namespace quorl::engine::proxies {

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

// vless.add: no id stores a new setting; no name takes the one the link gives.
struct VlessAdd {
  Secret link;
  std::optional<std::string> id;
  std::optional<std::string> name;
  friend bool operator==(const VlessAdd&, const VlessAdd&) = default;
};

const records::RecordSpec<NetSave>& record_spec(std::type_identity<NetSave>);
const records::RecordSpec<ProxySave>& record_spec(std::type_identity<ProxySave>);
const records::RecordSpec<VlessAdd>& record_spec(std::type_identity<VlessAdd>);

}  // namespace quorl::engine::proxies
