#pragma once
// The one native command the page may run: write a whole text file where the user chose.
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorl::desktop {

// Creates `path` or truncates and replaces its content with the bytes of `content`. The
// folder must exist. Failure: "Не удалось сохранить файл: {system's text}".
Status save_file(const std::string& path, std::string_view content);

}  // namespace quorl::desktop
