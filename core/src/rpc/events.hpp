#pragma once
// Events the core pushes to the page on its own, beside the replies. Each is one JSON
// object whose first key is "event", the event's name; the area's fields follow in a fixed
// order and an optional field with no value is left out, never written as null. The
// page's listeners rely on exactly these names and keys. Every area writes its own events
// (engine/<area>/events.*) on the object started here, and the channel sends the object
// with its keys in that order.
#include <string_view>

#include "json/json.hpp"

namespace quorl::rpc {

// An event's object holding only its name under "event"; the area adds its fields after it.
json::Object event_object(std::string_view name);

}  // namespace quorl::rpc
