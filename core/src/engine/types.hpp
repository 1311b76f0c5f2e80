#pragma once
// The records the engine passes around, under the names the engine uses for them.
#include "records/model.hpp"
#include "store/store.hpp"

namespace quorl::engine {

using model::ForwardRule;
using model::ForwardState;
using model::HostInput;
using model::User;
using store::Scope;

}  // namespace quorl::engine
