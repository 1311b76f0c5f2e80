#pragma once
// The two documents that carry whole host lists: the sync snapshot and the host-list file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "records/hosts.hpp"
#include "records/values.hpp"
#include "util/secret.hpp"

namespace quorl::model {

// One host as synchronised: identity and times, then every HostInput field.
struct SyncedHost {
  std::string id;
  std::string createdAt;
  std::string updatedAt;
  HostInput host;

  friend bool operator==(const SyncedHost&, const SyncedHost&) = default;
};

// A host deleted on some device, and when: a copy of the host edited before that time is
// gone everywhere, one edited after it brings the host back (newer wins, as for edits).
struct DeletionMark {
  std::string id;
  std::string deletedAt;

  friend bool operator==(const DeletionMark&, const DeletionMark&) = default;
};

struct SyncSnapshot {
  std::vector<SyncedHost> hosts;
  // Beside the hosts, written only when there is one: a vault without deletions is the
  // text older builds write, and their reader skips the key it does not know.
  std::vector<DeletionMark> deleted;

  friend bool operator==(const SyncSnapshot&, const SyncSnapshot&) = default;
};

// One host in the host-list file.
struct QuorlHost {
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

  friend bool operator==(const QuorlHost&, const QuorlHost&) = default;
};

inline constexpr std::string_view quorl_file_kind = "quorl.hosts";
inline constexpr std::uint32_t quorl_file_version = 1;

struct QuorlFile {
  std::string kind;
  std::uint32_t version = 0;
  std::vector<QuorlHost> hosts;

  friend bool operator==(const QuorlFile&, const QuorlFile&) = default;
};

}  // namespace quorl::model
