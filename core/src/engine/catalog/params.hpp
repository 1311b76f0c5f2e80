#pragma once
// Parameters of the host profiles: trying a cloud token, creating and renaming a
// profile. Texts are taken exactly as sent, without trimming.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "records/model.hpp"
#include "records/reader.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::engine::catalog {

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

const records::RecordSpec<ProfileProbe>& record_spec(std::type_identity<ProfileProbe>);
const records::RecordSpec<ProfileCreate>& record_spec(std::type_identity<ProfileCreate>);
const records::RecordSpec<ProfileRename>& record_spec(std::type_identity<ProfileRename>);

// The profile kind of profiles.create: exactly "local", "timeweb" or "server" (no
// trimming, no case folding), else "Неизвестный вид профиля".
Result<model::ProfileKind> parse_profile_kind(std::string_view text);

}  // namespace quorl::engine::catalog
