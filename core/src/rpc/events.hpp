#pragma once
// Events the core pushes to the page on its own, beside the replies: terminal output and
// end, dialling progress, transfer progress and end. Each is one JSON object whose first
// key is "event"; the variant's fields follow in a fixed order and an optional field with
// no value is left out, never written as null. The page's listeners rely on exactly these
// names and keys, so the set is closed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/json.hpp"
#include "records/files.hpp"

namespace quorl::model {

namespace event {

// "shell.data": terminal output; `data` is already standard base64 with padding.
struct ShellData {
  std::string session_id;
  std::string data;
};

// "shell.exit": a terminal ended; `code` only when the terminal reported an exit status.
struct ShellExit {
  std::string session_id;
  std::optional<std::uint32_t> code;
};

// "ssh.trace": one progress line of a dial made for a call that carried a trace id.
struct SshTrace {
  std::string trace_id;
  std::string stage;
};

enum class SessionStateKind { Connecting, Ready, Closed, Error };

// "session.state": a terminal's state (the core itself only ever sends Closed).
struct SessionState {
  std::string session_id;
  SessionStateKind state = SessionStateKind::Closed;
  std::optional<std::string> message;
};

// "transfer.progress" is the files area's own record (records/files.hpp).

// "transfer.done": a transfer finished without error.
struct TransferDone {
  std::string transfer_id;
};

// "transfer.error": `message` is the error's whole cause chain, or "передача отменена".
struct TransferError {
  std::string transfer_id;
  std::string message;
};

}  // namespace event

using ServerEvent = std::variant<event::ShellData, event::ShellExit, event::SshTrace, event::SessionState,
                                 event::TransferProgress, event::TransferDone, event::TransferError>;

// The event's name as written under "event" ("shell.data", ...).
std::string_view event_name(const ServerEvent& e);
std::string_view session_state_text(event::SessionStateKind state);

// The event as a JSON object in declared key order; never fails.
json::Value to_json(const ServerEvent& e);
// Its compact text: to_json written with the declared key order.
std::string write_event(const ServerEvent& e);

// "shell.data" for raw terminal output: the bytes are base64-encoded here.
event::ShellData shell_data(std::string session_id, std::string_view bytes);
// The same event as to_json(shell_data(...)) gives, for a terminal's every read: the
// base64 is written once, straight into the value's own string sized for it.
json::Value shell_data_json(std::string_view session_id, std::string_view bytes);

}  // namespace quorl::model
