#pragma once
// Parameters of the terminal methods (open, type into, acknowledge, resize) and of
// reading a remote shell's own history.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "records/reader.hpp"
#include "util/secret.hpp"

namespace quorl::engine::terminals {

// shell.open: no hostId opens the local terminal; username and password together are a
// one-off login for this connection only.
struct ShellOpen {
  std::optional<std::string> hostId;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<std::string> traceId;
  std::optional<std::string> username;
  std::optional<Secret> password;
  friend bool operator==(const ShellOpen&, const ShellOpen&) = default;
};

// shell.input: `data` is base64 text of the bytes to type.
struct ShellInput {
  std::string sessionId;
  std::string data;
  friend bool operator==(const ShellInput&, const ShellInput&) = default;
};

// shell.ack: the page's terminal widget has drawn `bytes` more bytes of the output.
struct ShellAck {
  std::string sessionId;
  std::uint64_t bytes = 0;
  friend bool operator==(const ShellAck&, const ShellAck&) = default;
};

struct ShellResize {
  std::string sessionId;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const ShellResize&, const ShellResize&) = default;
};

struct HistoryRemote {
  std::string sessionId;
  std::optional<std::uint64_t> limit;
  friend bool operator==(const HistoryRemote&, const HistoryRemote&) = default;
};

const records::RecordSpec<ShellOpen>& record_spec(std::type_identity<ShellOpen>);
const records::RecordSpec<ShellInput>& record_spec(std::type_identity<ShellInput>);
const records::RecordSpec<ShellResize>& record_spec(std::type_identity<ShellResize>);
const records::RecordSpec<ShellAck>& record_spec(std::type_identity<ShellAck>);
const records::RecordSpec<HistoryRemote>& record_spec(std::type_identity<HistoryRemote>);

}  // namespace quorl::engine::terminals
