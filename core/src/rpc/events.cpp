#include "rpc/events.hpp"


#include "util/base64.hpp"

namespace quorl::model {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without class template argument deduction for aggregates.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

json::Object start(std::string_view name) {
  json::Object o;
  o.emplace("event", name);
  return o;
}

}  // namespace

std::string_view session_state_text(event::SessionStateKind state) {
  switch (state) {
    case event::SessionStateKind::Connecting: return "connecting";
    case event::SessionStateKind::Ready: return "ready";
    case event::SessionStateKind::Closed: return "closed";
    case event::SessionStateKind::Error: return "error";
  }
  return "error";
}

std::string_view event_name(const ServerEvent& e) {
  return std::visit(Overloaded{
                        [](const event::ShellData&) { return std::string_view("shell.data"); },
                        [](const event::ShellExit&) { return std::string_view("shell.exit"); },
                        [](const event::SshTrace&) { return std::string_view("ssh.trace"); },
                        [](const event::SessionState&) { return std::string_view("session.state"); },
                        [](const event::TransferProgress&) { return std::string_view("transfer.progress"); },
                        [](const event::TransferDone&) { return std::string_view("transfer.done"); },
                        [](const event::TransferError&) { return std::string_view("transfer.error"); },
                    },
                    e);
}

json::Value to_json(const ServerEvent& e) {
  json::Object o = start(event_name(e));
  std::visit(Overloaded{
                 [&](const event::ShellData& v) {
                   o.emplace("sessionId", v.session_id);
                   o.emplace("data", v.data);
                 },
                 [&](const event::ShellExit& v) {
                   o.emplace("sessionId", v.session_id);
                   if (v.code) o.emplace("code", static_cast<std::uint64_t>(*v.code));
                 },
                 [&](const event::SshTrace& v) {
                   o.emplace("traceId", v.trace_id);
                   o.emplace("stage", v.stage);
                 },
                 [&](const event::SessionState& v) {
                   o.emplace("sessionId", v.session_id);
                   o.emplace("state", session_state_text(v.state));
                   if (v.message) o.emplace("message", *v.message);
                 },
                 [&](const event::TransferProgress& v) {
                   o.emplace("transferId", v.transfer_id);
                   o.emplace("transferred", v.transferred);
                   o.emplace("total", v.total);
                   o.emplace("bytesPerSecond", v.bytes_per_second);
                   if (v.file) o.emplace("file", *v.file);
                 },
                 [&](const event::TransferDone& v) { o.emplace("transferId", v.transfer_id); },
                 [&](const event::TransferError& v) {
                   o.emplace("transferId", v.transfer_id);
                   o.emplace("message", v.message);
                 },
             },
             e);
  return json::Value(std::move(o));
}

std::string write_event(const ServerEvent& e) { return json::write(to_json(e), json::Order::Declared); }

event::ShellData shell_data(std::string session_id, std::string_view bytes) {
  return event::ShellData{std::move(session_id), util::encode_base64(bytes)};
}

json::Value shell_data_json(std::string_view session_id, std::string_view bytes) {
  json::Object o = start("shell.data");
  o.emplace("sessionId", session_id);
  boost::json::string data(o.storage());
  const std::size_t size = util::base64_size(bytes.size());
  data.reserve(size);
  util::encode_base64_to(as_bytes(bytes), data.data());
  data.grow(size);
  o.emplace("data", std::move(data));
  return json::Value(std::move(o));
}

}  // namespace quorl::model
