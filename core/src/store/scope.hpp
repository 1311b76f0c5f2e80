#pragma once
// Who a stored row belongs to: the user, and for catalogue rows the profile, plus the
// fixed ids every family shares.
#include <string>
#include <string_view>

namespace quorl::store {

// The user and profile that scope a query.
struct Scope {
  std::string user_id;
  std::string profile_id;
  static Scope make(std::string_view user_id, std::string_view profile_id) {
    return Scope{std::string(user_id), std::string(profile_id)};
  }
  friend bool operator==(const Scope&, const Scope&) = default;
};

inline constexpr std::string_view kLocalUserId = "local";
// The host id that stands for this machine (history, places, transfers, start folders).
inline constexpr std::string_view kLocalHostId = "local";
inline constexpr std::string_view kDefaultProfileId = "default";
inline constexpr std::string_view kDefaultProfileTitle = "Локальный компьютер";

}  // namespace quorl::store
