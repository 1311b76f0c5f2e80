#pragma once
// Files dragged onto the window from the desktop: the paths they name and the events the
// page receives for them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::desktop {

enum class DropPhase { Enter, Over, Drop, Leave };

// The local paths of a text/uri-list: one address a line (CR LF or LF), lines starting with
// '#' are comments. Only file: addresses on this machine count (no host, or "localhost");
// their percent escapes are decoded. Anything else is skipped.
std::vector<std::string> paths_from_uri_list(std::string_view list);

// The page-side event for one step of a drag:
//   {"type":"enter"|"over"|"drop"|"leave","paths":[...],"position":{"x":X,"y":Y}}
// The position is in the window's device pixels, from its top-left corner.
std::string drop_event_json(DropPhase phase, const std::vector<std::string>& paths, std::int64_t x, std::int64_t y);

}  // namespace quorl::desktop
