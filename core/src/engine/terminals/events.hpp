#pragma once
// The terminals' events: output and end of a terminal, its state, and the progress lines
// of the dial made for a shell.open that carried a trace id. Written on the envelope of
// rpc/events.hpp, fields in the order below.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace quorl::engine::terminals {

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

}  // namespace event

std::string_view session_state_text(event::SessionStateKind state);

// The event as a JSON object in declared key order; never fails.
json::Value to_json(const event::ShellData& e);
json::Value to_json(const event::ShellExit& e);
json::Value to_json(const event::SshTrace& e);
json::Value to_json(const event::SessionState& e);

// "shell.data" for raw terminal output: the bytes are base64-encoded here.
event::ShellData shell_data(std::string session_id, std::string_view bytes);
// The same event as to_json(shell_data(...)) gives, for a terminal's every read: the
// base64 is written once, straight into the value's own string sized for it.
json::Value shell_data_json(std::string_view session_id, std::string_view bytes);

}  // namespace quorl::engine::terminals
