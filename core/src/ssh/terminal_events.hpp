#pragma once
// What a running terminal (an SSH shell or the local one) reports. A terminal always ends
// with one Exit followed by one Closed. The engine turns these into "shell.data",
// "shell.exit" and "session.state" events for the terminal's session id.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace quorl::term {

struct Output {
  std::string bytes;  // raw terminal output, one piece as it arrived
};
struct Exit {
  std::optional<std::uint32_t> code;  // absent when no exit status is known
};
struct Closed {};

using Event = std::variant<Output, Exit, Closed>;

// Called from the terminal's own thread; must not block.
using EventSink = std::function<void(Event)>;

}  // namespace quorl::term
