/*
 * Keeps a process-wide list of names behind one mutex. Both are function-local statics, built on
 * first use, so other static initialisers may call in.
 */
#include "util/environment.hpp"

#include <algorithm>
#include <mutex>

namespace quorl::util {

namespace {

std::mutex& names_mu() {
  static std::mutex mu;
  return mu;
}

// Touch this only while holding names_mu().
std::vector<std::string>& names() {
  static std::vector<std::string> set;
  return set;
}

}  // namespace

void keep_to_self(const std::vector<std::string>& more) {
  std::lock_guard lock(names_mu());
  for (const auto& n : more)
    if (std::find(names().begin(), names().end(), n) == names().end()) names().push_back(n);
}

bool kept_to_self(std::string_view name) {
  std::lock_guard lock(names_mu());
  return std::find(names().begin(), names().end(), name) != names().end();
}

}  // namespace quorl::util
