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

struct SyncSnapshot {
  std::vector<SyncedHost> hosts;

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
