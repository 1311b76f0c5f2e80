/*
 * Starts an event's object with its name, before any other key.
 */
#include "rpc/events.hpp"

namespace quorl::rpc {

json::Object event_object(std::string_view name) {
  json::Object o;
  o.emplace("event", name);
  return o;
}

}  // namespace quorl::rpc
