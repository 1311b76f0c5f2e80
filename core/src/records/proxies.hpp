#pragma once
// Proxies of the inventory, the ProxyLine account key, and the system proxy settings of a
// network service (which a saved network setting of kind proxy captures).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/values.hpp"
#include "util/secret.hpp"

namespace quorl::model {

// A proxy as entered.
struct ProxyInput {
  std::string label;
  ProxyProtocol protocol = ProxyProtocol::Http;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<Secret> password;
  std::optional<std::string> country;
  std::vector<std::string> tags;
  std::optional<std::string> expiresAt;
  bool forgetSecret = false;

  friend bool operator==(const ProxyInput&, const ProxyInput&) = default;
};

struct Proxy {
  std::string id;
  std::string label;
  ProxyProtocol protocol = ProxyProtocol::Http;
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  bool hasSecret = false;
  std::optional<std::string> country;
  ProxySource source = ProxySource::Manual;
  std::optional<std::string> externalId;
  std::vector<std::string> tags;
  std::optional<std::string> expiresAt;
  ProxyStatus status = ProxyStatus::Unknown;
  std::optional<std::string> checkedAt;
  std::string createdAt;
};

struct StoredProxySecret {
  std::optional<Secret> password;

  friend bool operator==(const StoredProxySecret&, const StoredProxySecret&) = default;
};

struct ProxyLineConfig {
  Secret apiKey;

  friend bool operator==(const ProxyLineConfig&, const ProxyLineConfig&) = default;
};

}  // namespace quorl::model

// The system proxy settings of a network service. Kept with the records because a saved
// network setting of kind proxy stores them (flattened into SavedProxy) and the reply
// forms write them; the VPN area's system proxy uses these same types.
namespace quorl::model::system_proxy {

struct Entry {
  bool on = false;
  std::string server;
  std::uint16_t port = 0;
  bool auth = false;
  std::string username;
  Secret password;  // never written into a reply

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Config {
  Entry http;
  Entry https;
  Entry socks;
  std::vector<std::string> bypass;

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace quorl::model::system_proxy

namespace quorl::model {

// The system proxy settings of one network service captured into a saved setting.
struct SavedProxy {
  std::string service;
  system_proxy::Config config;  // its four keys sit at the same level as "service"

  friend bool operator==(const SavedProxy&, const SavedProxy&) = default;
};

}  // namespace quorl::model
