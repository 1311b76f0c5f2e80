#pragma once
// Variables this process put into its own environment for the libraries it loads (the web
// engine's drawing and memory settings in the desktop program). Programs it starts for the
// person, such as the local terminal's shell, do not inherit them: a web program started
// from that terminal would otherwise draw and collect as this window does.
#include <string>
#include <string_view>
#include <vector>

namespace quorl::util {

// Adds names to the set; any thread.
void keep_to_self(const std::vector<std::string>& names);
// Whether `name` is in the set; any thread.
bool kept_to_self(std::string_view name);

}  // namespace quorl::util
