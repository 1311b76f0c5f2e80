#pragma once
// The method families of the /rpc channel: each area adds its rows in its own
// add_methods (engine/<area>/methods.cpp), registered by one line in add_all_methods.
#include "engine/dispatch.hpp"

namespace quorl::engine {

void add_all_methods(MethodTable& table);

}  // namespace quorl::engine
