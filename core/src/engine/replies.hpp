#pragma once
// Records go to the front end in their reply forms.
#include "records/forms.hpp"

namespace quorl::engine {

using records::form;

}  // namespace quorl::engine
