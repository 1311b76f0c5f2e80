#pragma once
// Hosts: as entered, imported or synchronised (HostInput), as stored (Host), their
// groups and their secrets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/values.hpp"
#include "util/secret.hpp"

namespace quorl::model {

// A host as entered, imported or synchronised. Field order is the declaration order
// (the array form of the record follows it).
struct HostInput {
  std::string name;
  std::string hostname;
  std::uint16_t port = 0;
  std::string username;
  Protocol protocol = Protocol::Sftp;
  AuthKind authKind = AuthKind::Password;
  std::optional<std::string> keyPath;
  std::optional<std::string> group;
  std::vector<std::string> tags;
  std::optional<Secret> password;
  std::optional<Secret> passphrase;
  bool forgetSecret = false;
  ProxyMode proxyMode = ProxyMode::Off;
  std::optional<std::string> proxyId;
  std::optional<std::string> proxyTag;

  friend bool operator==(const HostInput&, const HostInput&) = default;
};

// A named, coloured group of hosts of a profile (read and written with the same keys).
struct HostGroup {
  std::string name;
  std::string icon;
  std::string color;

  friend bool operator==(const HostGroup&, const HostGroup&) = default;
};

struct Host {
  std::string id;
  std::string name;
  std::string hostname;
  std::uint16_t port = 0;
  std::string username;
  Protocol protocol = Protocol::Sftp;
  AuthKind authKind = AuthKind::Password;
  std::optional<std::string> keyPath;
  std::optional<std::string> group;
  std::vector<std::string> tags;
  std::optional<std::string> lastUsedAt;
  std::string createdAt;
  std::string updatedAt;
  OriginKind origin = OriginKind::Manual;
  std::optional<std::string> originGoneAt;
  ProxyMode proxyMode = ProxyMode::Off;
  std::optional<std::string> proxyId;
  std::optional<std::string> proxyTag;

  friend bool operator==(const Host&, const Host&) = default;
};

// The unsealed secrets of one host.
struct HostSecrets {
  std::optional<Secret> password;
  std::optional<Secret> passphrase;

  friend bool operator==(const HostSecrets&, const HostSecrets&) = default;
};

// Host secrets as kept sealed in the host's `secret` column.
struct StoredSecrets {
  std::optional<Secret> password;
  std::optional<Secret> passphrase;

  friend bool operator==(const StoredSecrets&, const StoredSecrets&) = default;
};

}  // namespace quorl::model
