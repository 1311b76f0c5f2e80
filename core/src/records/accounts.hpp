#pragma once
// Users and their profiles, sync-server accounts, the assistant's settings.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/values.hpp"
#include "util/secret.hpp"

namespace quorl::model {

struct User {
  std::string id;
  std::string username;
  std::string createdAt;
};

struct Profile {
  std::string id;
  ProfileKind kind = ProfileKind::Local;
  std::string title;
  std::optional<std::string> syncedAt;
  std::int64_t hosts = 0;  // number of hosts in the profile
};

struct ServerAccount {
  std::string url;
  std::string username;
  Secret token;

  friend bool operator==(const ServerAccount&, const ServerAccount&) = default;
};

struct ServerProfileSecret {
  std::string url;
  std::string username;
  Secret token;
  Secret passphrase;

  friend bool operator==(const ServerProfileSecret&, const ServerProfileSecret&) = default;
};

// Defaults are those of an absent setting.
struct AssistantConfig {
  AssistantProvider provider = AssistantProvider::OpenRouter;
  Secret apiKey;
  Secret manageKey;
  Secret proxyapiKey;
  std::string model;
  std::string mode;
  bool reasoning = false;
  std::uint32_t historyLimit = 20;

  friend bool operator==(const AssistantConfig&, const AssistantConfig&) = default;
};

}  // namespace quorl::model
