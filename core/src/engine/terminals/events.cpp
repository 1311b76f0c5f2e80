/*
 * Builds the JSON objects for terminal events, each from the shared envelope plus its own fields.
 * Optional fields are left out rather than written as null. Output has two routes to the same
 * event: through a ShellData record, or straight from the raw bytes without the intermediate
 * string.
 */
#include "engine/terminals/events.hpp"

#include "rpc/events.hpp"
#include "util/base64.hpp"

namespace quorl::engine::terminals {

std::string_view session_state_text(event::SessionStateKind state) {
  switch (state) {
    case event::SessionStateKind::Connecting: return "connecting";
    case event::SessionStateKind::Ready: return "ready";
    case event::SessionStateKind::Closed: return "closed";
    case event::SessionStateKind::Error: return "error";
  }
  // Reached for a value outside the enumerators, which a cast can produce.
  return "error";
}

json::Value to_json(const event::ShellData& e) {
  json::Object o = rpc::event_object("shell.data");
  o.emplace("sessionId", e.session_id);
  o.emplace("data", e.data);
  return json::Value(std::move(o));
}

json::Value to_json(const event::ShellExit& e) {
  json::Object o = rpc::event_object("shell.exit");
  o.emplace("sessionId", e.session_id);
  // Tests presence, not value: an exit status of 0 is still written.
  if (e.code) o.emplace("code", static_cast<std::uint64_t>(*e.code));
  return json::Value(std::move(o));
}

json::Value to_json(const event::SshTrace& e) {
  json::Object o = rpc::event_object("ssh.trace");
  o.emplace("traceId", e.trace_id);
  o.emplace("stage", e.stage);
  return json::Value(std::move(o));
}

json::Value to_json(const event::SessionState& e) {
  json::Object o = rpc::event_object("session.state");
  o.emplace("sessionId", e.session_id);
  o.emplace("state", session_state_text(e.state));
  if (e.message) o.emplace("message", *e.message);
  return json::Value(std::move(o));
}

event::ShellData shell_data(std::string session_id, std::string_view bytes) {
  return event::ShellData{std::move(session_id), util::encode_base64(bytes)};
}

json::Value shell_data_json(std::string_view session_id, std::string_view bytes) {
  json::Object o = rpc::event_object("shell.data");
  o.emplace("sessionId", session_id);
  // Shares the object's storage, so Boost.JSON can move the string into the object instead of
  // copying it.
  boost::json::string data(o.storage());
  const std::size_t size = util::base64_size(bytes.size());
  // The encoder writes into reserved space beyond the string's current size, then grow makes those
  // characters count without clearing them. The size must match what was written exactly: 5 bytes
  // give 8 characters, padding included.
  data.reserve(size);
  util::encode_base64_to(as_bytes(bytes), data.data());
  data.grow(size);
  o.emplace("data", std::move(data));
  return json::Value(std::move(o));
}

}  // namespace quorl::engine::terminals
