#pragma once
// Where a navigation of the window may go. The window shows the application and nothing
// else: its start script carries the core's token, so no foreign page may ever be loaded in
// it. Outside web and mail links are handed to the user's browser instead.
#include <string_view>

namespace quorl::desktop {

enum class NavigationChoice {
  Load,         // the application's own page (or an empty frame), loaded in the window
  OpenOutside,  // an http, https or mailto address, handed to the system's default handler
  Ignore,       // anything else (file:, data:, other schemes): dropped
};

// True for addresses on the application's origin: scheme `quorl`, host `app`, no user part
// or port (scheme and host compared without regard to case).
bool is_app_uri(std::string_view uri);

NavigationChoice choose_navigation(std::string_view uri);

}  // namespace quorl::desktop
