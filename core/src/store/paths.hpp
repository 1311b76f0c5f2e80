#pragma once
// Where the data folder lives by default.
#include <filesystem>

namespace quorl::store {

// macOS: ~/Library/Application Support/quorl.
// Linux: $XDG_DATA_HOME/quorl when that is an absolute path, else ~/.local/share/quorl.
// The home folder is $HOME when set and not empty, else the user database's entry;
// with no home folder at all the result is "./quorl". Creates nothing, cannot fail.
std::filesystem::path default_data_dir();

}  // namespace quorl::store
