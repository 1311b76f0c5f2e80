#include "navigation.hpp"

#include <cstddef>
#include <string>

#include "assets.hpp"

namespace quorl::desktop {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The scheme of an absolute address, or "" when it has none.
std::string_view scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = uri[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!(alpha || (i > 0 && other))) return {};
  }
  return uri.substr(0, colon);
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  const std::string_view scheme = scheme_of(uri);
  if (!iequals(scheme, kAppScheme)) return false;
  std::string_view rest = uri.substr(scheme.size() + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  return iequals(authority, kAppHost);
}

NavigationChoice choose_navigation(std::string_view uri) {
  if (is_app_uri(uri)) return NavigationChoice::Load;
  // Frames the page itself creates empty; they can never carry the start script, which is
  // only given to the top frame on the application's origin.
  if (uri == "about:blank" || uri == "about:srcdoc") return NavigationChoice::Load;
  const std::string_view scheme = scheme_of(uri);
  if (iequals(scheme, "http") || iequals(scheme, "https")) {
    // Only a real address with a host is worth a browser window.
    const std::string_view rest = uri.substr(scheme.size() + 1);
    if (rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/') return NavigationChoice::OpenOutside;
    return NavigationChoice::Ignore;
  }
  if (iequals(scheme, "mailto")) return NavigationChoice::OpenOutside;
  return NavigationChoice::Ignore;
}

}  // namespace quorl::desktop
