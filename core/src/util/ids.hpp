#pragma once
// Identifiers: random UUID v4 texts, lower-case, 8-4-4-4-12.
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace quorl::util {

// Drawn from the system random source; its failure is the error.
Result<std::string> new_id();

// Whether `text` has the lower-case 8-4-4-4-12 form of a UUID (any version).
bool is_id(std::string_view text);

}  // namespace quorl::util
