#pragma once
// Saved network settings (a system VPN, a system proxy, a VLESS server, an exit through a
// host): their `config` is any JSON value, held in a json::Box so this header needs no
// JSON library. The system VPN setup and its saved secrets live here too.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/box.hpp"
#include "records/values.hpp"
#include "util/secret.hpp"

namespace quorl::model {

// A saved network setting as entered: `config` any JSON value, `secrets` optional.
struct NetRuleInput {
  NetKind kind = NetKind::Vpn;
  std::string name;
  json::Box config;
  std::optional<json::Box> secrets;
};

struct NetRule {
  std::string id;
  NetKind kind = NetKind::Vpn;
  std::string name;
  json::Box config;  // returned as stored
  bool hasSecret = false;
  std::string createdAt;
};

// A system VPN setup (configuration of a saved setting of kind vpn; also a parameter).
struct Setup {
  std::string name;
  std::string kind;
  std::string server;
  std::string remoteId;
  std::string localId;
  std::string username;
  Secret password;
  Secret secret;
  bool allTraffic = false;

  friend bool operator==(const Setup&, const Setup&) = default;
};

struct SavedVpnSecrets {
  std::string username;
  Secret password;
  Secret secret;

  friend bool operator==(const SavedVpnSecrets&, const SavedVpnSecrets&) = default;
};

}  // namespace quorl::model
