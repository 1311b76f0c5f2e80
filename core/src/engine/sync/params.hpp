#pragma once
// Parameters of connecting to a sync server, publishing this computer and setting up a
// server profile. Texts are taken exactly as sent, without trimming.
#include <optional>
#include <string>
#include <type_traits>

#include "records/reader.hpp"
#include "util/secret.hpp"

namespace quorl::engine::sync {

// server.connect: the address may carry an invitation word in its query.
struct ServerConnect {
  std::string url;
  std::string username;
  Secret password;
  std::optional<Secret> secret;  // registration word for a new account
  std::optional<Secret> code;    // second-factor code
  friend bool operator==(const ServerConnect&, const ServerConnect&) = default;
};

struct ServerPublish {
  bool on = false;
  std::optional<std::string> name;
  friend bool operator==(const ServerPublish&, const ServerPublish&) = default;
};

// profiles.serverConnect: the keys of ServerConnect between `title` and `passphrase`.
struct ProfileServerConnect {
  std::string title;
  std::string url;
  std::string username;
  Secret password;
  std::optional<Secret> secret;
  std::optional<Secret> code;
  Secret passphrase;
  friend bool operator==(const ProfileServerConnect&, const ProfileServerConnect&) = default;
};

const records::RecordSpec<ServerConnect>& record_spec(std::type_identity<ServerConnect>);
const records::RecordSpec<ServerPublish>& record_spec(std::type_identity<ServerPublish>);
const records::RecordSpec<ProfileServerConnect>& record_spec(std::type_identity<ProfileServerConnect>);

}  // namespace quorl::engine::sync
