/*
 * Picks the data folder from the environment first and the user database second, with a relative
 * path as the last resort.
 */
#include "store/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quorl::store {
namespace {

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
  // sysconf gives -1 when the system names no limit, hence the fixed size instead. The strings
  // `pw` points to live in `buf`, so the path is copied out before returning.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      *found->pw_dir != '\0')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

}  // namespace

std::filesystem::path default_data_dir() {
#if defined(__APPLE__)
  if (auto home = home_folder()) return *home / "Library" / "Application Support" / "quorl";
#else
  // A relative or empty value is passed over, and the home folder decides.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/')
    return std::filesystem::path(xdg) / "quorl";
  if (auto home = home_folder()) return *home / ".local" / "share" / "quorl";
#endif
  return std::filesystem::path(".") / "quorl";
}

}  // namespace quorl::store
