#pragma once
// Parameters of signing a front-end connection in, of host profiles, of connecting to a
// sync server, publishing this computer and setting up synchronisation. Texts are taken
// exactly as sent, without trimming.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/json.hpp"
#include "records/model.hpp"
#include "records/reader.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::rpc {

// auth.resume
struct TokenParam {
  Secret token;
  friend bool operator==(const TokenParam&, const TokenParam&) = default;
};

// auth.login, auth.bootstrap (named "Credentials" in error texts). `code` is the one-time
// code that auth.login asks for once the account's second factor is confirmed; `word` the
// registration word that auth.bootstrap asks for on a core without a token.
struct Credentials {
  std::string username;
  Secret password;
  std::optional<Secret> code;
  std::optional<Secret> word;
  friend bool operator==(const Credentials&, const Credentials&) = default;
};

struct SyncSetAuto {
  bool on = false;
  friend bool operator==(const SyncSetAuto&, const SyncSetAuto&) = default;
};

// profiles.probe: a cloud API token to try.
struct ProfileProbe {
  Secret token;
  friend bool operator==(const ProfileProbe&, const ProfileProbe&) = default;
};

struct ProfileCreate {
  std::string kind;  // "local", "timeweb" or "server"; see parse_profile_kind
  std::string title;
  std::optional<Secret> token;
  friend bool operator==(const ProfileCreate&, const ProfileCreate&) = default;
};

struct ProfileRename {
  std::string id;
  std::string title;
  friend bool operator==(const ProfileRename&, const ProfileRename&) = default;
};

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

// sync.setPassphrase: the empty text clears the stored one.
struct SyncSetPassphrase {
  Secret passphrase;
  friend bool operator==(const SyncSetPassphrase&, const SyncSetPassphrase&) = default;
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

const records::RecordSpec<TokenParam>& record_spec(std::type_identity<TokenParam>);
const records::RecordSpec<Credentials>& record_spec(std::type_identity<Credentials>);
const records::RecordSpec<SyncSetAuto>& record_spec(std::type_identity<SyncSetAuto>);
const records::RecordSpec<ProfileProbe>& record_spec(std::type_identity<ProfileProbe>);
const records::RecordSpec<ProfileCreate>& record_spec(std::type_identity<ProfileCreate>);
const records::RecordSpec<ProfileRename>& record_spec(std::type_identity<ProfileRename>);
const records::RecordSpec<ServerConnect>& record_spec(std::type_identity<ServerConnect>);
const records::RecordSpec<ServerPublish>& record_spec(std::type_identity<ServerPublish>);
const records::RecordSpec<SyncSetPassphrase>& record_spec(std::type_identity<SyncSetPassphrase>);
const records::RecordSpec<ProfileServerConnect>& record_spec(std::type_identity<ProfileServerConnect>);

// The profile kind of profiles.create: exactly "local", "timeweb" or "server" (no
// trimming, no case folding), else "Неизвестный вид профиля".
Result<model::ProfileKind> parse_profile_kind(std::string_view text);

}  // namespace quorl::rpc
