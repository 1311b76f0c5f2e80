#pragma once
// The user's working memory: snippets, port-forward rules and their live state,
// remembered transfers, command history, visited places.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/secret.hpp"

namespace quorl::model {

// A command snippet as entered.
struct SnippetInput {
  std::string title;
  Secret command;
  std::optional<std::string> group;
  std::optional<std::uint8_t> hotkey;
};

struct Snippet {
  std::string id;
  std::string title;
  Secret command;  // unsealed
  std::optional<std::string> group;
  std::optional<std::uint8_t> hotkey;
  std::string createdAt;
  std::string updatedAt;
};

// A port-forward rule as entered.
struct ForwardInput {
  std::string hostId;
  std::string label;
  std::string bindAddr;
  std::uint16_t bindPort = 0;
  std::string destHost;
  std::uint16_t destPort = 0;
};

// A saved port-forward rule.
struct ForwardRule {
  std::string id;
  std::string hostId;
  std::string label;
  std::string bindAddr;
  std::uint16_t bindPort = 0;
  std::string destHost;
  std::uint16_t destPort = 0;
  std::string createdAt;
};

// The live state of a rule's forward on one connection; a rule without a running
// forward has the default state.
struct ForwardState {
  bool running = false;
  std::uint64_t live = 0;
  std::uint64_t served = 0;
  std::uint64_t bytes = 0;
  std::optional<std::string> error;
};

// A transfer to remember between two places (none = the local machine).
struct TransferMove {
  std::optional<std::string> fromHostId;
  std::string fromPath;
  std::optional<std::string> toHostId;
  std::string toPath;
  std::vector<std::string> names;
};

struct Transfer {
  std::string id;
  std::optional<std::string> fromHostId;  // none: the local machine
  std::string fromPath;
  std::optional<std::string> toHostId;
  std::string toPath;
  std::vector<std::string> names;
  std::int64_t hits = 0;
  std::string at;
};

struct HistoryEntry {
  std::int64_t id = 0;  // the store's row number
  std::string hostId;
  Secret command;  // unsealed
  std::string at;
};

struct RemoteHistoryEntry {
  std::string command;
  std::optional<std::int64_t> at;  // seconds since the epoch, when the file records it
  std::string source;              // the history file it came from

  friend bool operator==(const RemoteHistoryEntry&, const RemoteHistoryEntry&) = default;
};

struct Place {
  std::string path;
  std::int64_t hits = 0;
  std::string at;
};

}  // namespace quorl::model
