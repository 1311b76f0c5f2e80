#pragma once
// The shared records of the system as plain values: what the store keeps, what the
// front end sends and receives, what the sync vault and the host-list file carry.
// JSON forms live next door (records/forms.hpp, records/stored.hpp, records/inputs.hpp);
// this header carries no JSON types except the stored configuration of a network
// setting, which is an arbitrary JSON value by nature.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "util/secret.hpp"

namespace quorl::model {

// ---------------------------------------------------------------------------------------
// Closed value sets. The enumerator order is the declaration order of the members
// (ordinal 0 first); each set's texts are listed in the same order in `*_texts`.

enum class Protocol : std::uint8_t { Sftp, Ftp };
enum class AuthKind : std::uint8_t { Password, Key, Agent };
enum class ProxyMode : std::uint8_t { Off, Fixed, Auto };
enum class ProxyProtocol : std::uint8_t { Http, Socks5 };
enum class NetKind : std::uint8_t { Vpn, Proxy, Vless, Exit };
enum class ProxyStatus : std::uint8_t { Unknown, Alive, Dead };
enum class ProxySource : std::uint8_t { Manual, Proxyline };
enum class OriginKind : std::uint8_t { Manual, Timeweb, Peer, Synced };
enum class ProfileKind : std::uint8_t { Local, Timeweb, Server };
enum class FileKind : std::uint8_t { File, Dir, Symlink };
enum class AssistantProvider : std::uint8_t { OpenRouter, ProxyApi, ClaudeCli, CodexCli };

inline constexpr std::array<std::string_view, 2> protocol_texts{"sftp", "ftp"};
inline constexpr std::array<std::string_view, 3> auth_kind_texts{"password", "key", "agent"};
inline constexpr std::array<std::string_view, 3> proxy_mode_texts{"off", "fixed", "auto"};
inline constexpr std::array<std::string_view, 2> proxy_protocol_texts{"http", "socks5"};
inline constexpr std::array<std::string_view, 4> net_kind_texts{"vpn", "proxy", "vless", "exit"};
inline constexpr std::array<std::string_view, 3> proxy_status_texts{"unknown", "alive", "dead"};
inline constexpr std::array<std::string_view, 2> proxy_source_texts{"manual", "proxyline"};
inline constexpr std::array<std::string_view, 4> origin_kind_texts{"manual", "timeweb", "peer", "synced"};
inline constexpr std::array<std::string_view, 3> profile_kind_texts{"local", "timeweb", "server"};
inline constexpr std::array<std::string_view, 3> file_kind_texts{"file", "dir", "symlink"};
inline constexpr std::array<std::string_view, 4> assistant_provider_texts{"open-router", "proxy-api",
                                                                           "claude-cli", "codex-cli"};

// The member's text, as written in JSON and in the store's text columns.
constexpr std::string_view text(Protocol v) { return protocol_texts[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(AuthKind v) { return auth_kind_texts[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(ProxyMode v) { return proxy_mode_texts[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(ProxyProtocol v) { return proxy_protocol_texts[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(NetKind v) { return net_kind_texts[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(ProxyStatus v) { return proxy_status_texts[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(ProxySource v) { return proxy_source_texts[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(OriginKind v) { return origin_kind_texts[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(ProfileKind v) { return profile_kind_texts[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(FileKind v) { return file_kind_texts[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(AssistantProvider v) {
  return assistant_provider_texts[static_cast<std::size_t>(v)];
}
constexpr std::string_view auth_kind_text(AuthKind v) { return text(v); }

// The texts of the sets that are read from JSON, found by the record readers.
constexpr std::span<const std::string_view> enum_texts(std::type_identity<Protocol>) { return protocol_texts; }
constexpr std::span<const std::string_view> enum_texts(std::type_identity<AuthKind>) { return auth_kind_texts; }
constexpr std::span<const std::string_view> enum_texts(std::type_identity<ProxyMode>) { return proxy_mode_texts; }
constexpr std::span<const std::string_view> enum_texts(std::type_identity<ProxyProtocol>) {
  return proxy_protocol_texts;
}
constexpr std::span<const std::string_view> enum_texts(std::type_identity<NetKind>) { return net_kind_texts; }
constexpr std::span<const std::string_view> enum_texts(std::type_identity<AssistantProvider>) {
  return assistant_provider_texts;
}

// Exact, case-sensitive lookup of a member by its text (store columns); none when the
// text names no member.
template <class E, std::size_t N>
constexpr std::optional<E> from_text(const std::array<std::string_view, N>& texts, std::string_view t) {
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == t) return static_cast<E>(i);
  return std::nullopt;
}
inline std::optional<Protocol> protocol_from_text(std::string_view t) { return from_text<Protocol>(protocol_texts, t); }
inline std::optional<AuthKind> auth_kind_from_text(std::string_view t) { return from_text<AuthKind>(auth_kind_texts, t); }
inline std::optional<ProxyMode> proxy_mode_from_text(std::string_view t) { return from_text<ProxyMode>(proxy_mode_texts, t); }
inline std::optional<ProxyProtocol> proxy_protocol_from_text(std::string_view t) {
  return from_text<ProxyProtocol>(proxy_protocol_texts, t);
}
inline std::optional<NetKind> net_kind_from_text(std::string_view t) { return from_text<NetKind>(net_kind_texts, t); }
inline std::optional<ProxyStatus> proxy_status_from_text(std::string_view t) {
  return from_text<ProxyStatus>(proxy_status_texts, t);
}
inline std::optional<ProxySource> proxy_source_from_text(std::string_view t) {
  return from_text<ProxySource>(proxy_source_texts, t);
}
inline std::optional<OriginKind> origin_kind_from_text(std::string_view t) {
  return from_text<OriginKind>(origin_kind_texts, t);
}
inline std::optional<ProfileKind> profile_kind_from_text(std::string_view t) {
  return from_text<ProfileKind>(profile_kind_texts, t);
}

// ---------------------------------------------------------------------------------------
// Input records (what the front end, sync and import hand to the store).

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

// A named, coloured group of hosts of a profile (read and written with the same keys).
struct HostGroup {
  std::string name;
  std::string icon;
  std::string color;

  friend bool operator==(const HostGroup&, const HostGroup&) = default;
};

// A saved network setting as entered: `config` any JSON value, `secrets` optional.
struct NetRuleInput {
  NetKind kind = NetKind::Vpn;
  std::string name;
  boost::json::value config;
  std::optional<boost::json::value> secrets;
};

// A command snippet as entered.
struct SnippetInput {
  std::string title;
  Secret command;
  std::optional<std::string> group;
  std::optional<std::uint8_t> hotkey;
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

// A transfer to remember between two places (none = the local machine).
struct TransferMove {
  std::optional<std::string> fromHostId;
  std::string fromPath;
  std::optional<std::string> toHostId;
  std::string toPath;
  std::vector<std::string> names;
};

// ---------------------------------------------------------------------------------------
// Stored records as the store returns them (their reply forms drop secrets).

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

struct Profile {
  std::string id;
  ProfileKind kind = ProfileKind::Local;
  std::string title;
  std::optional<std::string> syncedAt;
  std::int64_t hosts = 0;  // number of hosts in the profile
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

struct FileEntry {
  std::string name;
  FileKind kind = FileKind::File;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // seconds since the epoch
  std::optional<std::uint32_t> mode;     // the full Unix mode when known; the form derives
                                         // "permissions" and the low twelve bits from it

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Listing {
  std::string path;
  std::vector<FileEntry> entries;
};

struct NetRule {
  std::string id;
  NetKind kind = NetKind::Vpn;
  std::string name;
  boost::json::value config;  // returned as stored
  bool hasSecret = false;
  std::string createdAt;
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

struct User {
  std::string id;
  std::string username;
  std::string createdAt;
};

// ---------------------------------------------------------------------------------------
// Sealed and settings records (compact JSON text, declared key order).

// Host secrets as kept sealed in the host's `secret` column.
struct StoredSecrets {
  std::optional<Secret> password;
  std::optional<Secret> passphrase;

  friend bool operator==(const StoredSecrets&, const StoredSecrets&) = default;
};

struct StoredProxySecret {
  std::optional<Secret> password;

  friend bool operator==(const StoredProxySecret&, const StoredProxySecret&) = default;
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

struct ProxyLineConfig {
  Secret apiKey;

  friend bool operator==(const ProxyLineConfig&, const ProxyLineConfig&) = default;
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

// ---------------------------------------------------------------------------------------
// Sync snapshot and host-list file.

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

// The system proxy settings of a network service. Kept here because a saved network
// setting of kind proxy stores them (flattened into SavedProxy) and the reply forms
// write them; the proxy area uses these same types.
namespace quorl::proxy {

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

}  // namespace quorl::proxy

namespace quorl::model {

// The system proxy settings of one network service captured into a saved setting.
struct SavedProxy {
  std::string service;
  proxy::Config config;  // its four keys sit at the same level as "service"

  friend bool operator==(const SavedProxy&, const SavedProxy&) = default;
};

}  // namespace quorl::model
