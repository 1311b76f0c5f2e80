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
  // The account's id on the server, as its sign-in answered (none from a server that does
  // not say): the same account reached at another spelling of the address has the same.
  std::optional<std::string> userId;

  friend bool operator==(const ServerAccount&, const ServerAccount&) = default;
};

struct ServerProfileSecret {
  std::string url;
  std::string username;
  Secret token;
  Secret passphrase;
  std::optional<std::string> userId;  // as in ServerAccount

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

// One message of an assistant conversation; `role` is any text.
struct AssistantMessage {
  std::string role;
  std::string content;
  friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};

// A question to the assistant: the conversation so far, and the model and reasoning
// asked for (none: the stored settings decide).
struct AssistantAsk {
  std::vector<AssistantMessage> messages;
  std::optional<std::string> model;
  std::optional<bool> reasoning;
  friend bool operator==(const AssistantAsk&, const AssistantAsk&) = default;
};

// One model the assistant can use, as assistant.models lists it.
struct AssistantModel {
  std::string id;
  std::string name;
};

// The AI account's balance as the gateway clients fill it: `left` and `granted` are
// none when the provider gave no such figure; `source` is "credits" or "key",
// `currency` "usd" or "rub".
struct AssistantBalance {
  double spent = 0;
  std::optional<double> left;
  std::optional<double> granted;
  std::string source;
  std::string currency;
};

}  // namespace quorl::model
