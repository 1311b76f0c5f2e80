#pragma once
// What a running terminal (an SSH shell or the local one) reports. A terminal always ends
// with one Exit followed by one Closed. The engine turns these into "shell.data",
// "shell.exit" and "session.state" events for the terminal's session id.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

namespace quorl::ssh::term {

// Raw terminal output, one piece as the producer took it: alone when it came alone (a key's
// echo), else what one turn of reading gathered. The bytes are the producer's own buffer,
// lent for the call only: a sink that keeps them copies them. Every piece costs one
// encoding into the page's event this way, not an allocation and a copy before it.
struct Output {
  std::string_view bytes;
};
struct Exit {
  std::optional<std::uint32_t> code;  // absent when no exit status is known
};
struct Closed {};

using Event = std::variant<Output, Exit, Closed>;

// Called from the terminal's own thread; must not block.
using EventSink = std::function<void(Event)>;

}  // namespace quorl::ssh::term
