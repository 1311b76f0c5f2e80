#pragma once
// The closed value sets of the records (kinds, protocols, statuses) with their texts.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

namespace quorl::model {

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

// Whose hosts each origin brings, one row per origin in the enumerator order. The user's
// own hosts (made or imported here, or brought by the user's own sync from another
// device) go into the vault and their deletions are noted for it; a host that mirrors
// something outside the profile (a cloud account's servers, a published device) is
// refreshed from there and never synchronised as the user's own. A new origin without its
// row does not compile (the texts and the rows must be as many), so a new cloud provider
// cannot slip its servers into the vault by forgetting to say so.
struct OriginRow {
  OriginKind kind;
  bool users_own;
};
inline constexpr std::array<OriginRow, 4> origin_rows{{
    {OriginKind::Manual, true},
    {OriginKind::Timeweb, false},
    {OriginKind::Peer, false},
    {OriginKind::Synced, true},
}};
static_assert(origin_rows.size() == origin_kind_texts.size(), "every origin has its row in origin_rows");
constexpr bool origin_rows_in_order() {
  for (std::size_t i = 0; i < origin_rows.size(); ++i)
    if (origin_rows[i].kind != static_cast<OriginKind>(i)) return false;
  return true;
}
static_assert(origin_rows_in_order(), "origin_rows lists the origins in the enumerator order");

// Whether a host of this origin is the user's own: the one test export and sync make.
constexpr bool users_own(OriginKind v) { return origin_rows[static_cast<std::size_t>(v)].users_own; }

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

}  // namespace quorl::model
