#pragma once
// Parameters of the terminal methods (open, type into, resize, close) and of the
// command-history methods.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "records/reader.hpp"
#include "util/secret.hpp"

namespace quorl::rpc {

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

// shell.close, sftp.close
struct SessionParam {
  std::string sessionId;
  friend bool operator==(const SessionParam&, const SessionParam&) = default;
};

struct HistoryRecord {
  std::string sessionId;
  Secret command;  // typed commands may hold passwords
  friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

struct HistoryRemote {
  std::string sessionId;
  std::optional<std::uint64_t> limit;
  friend bool operator==(const HistoryRemote&, const HistoryRemote&) = default;
};

struct HistoryList {
  std::optional<std::string> hostId;  // none: every host
  std::optional<std::string> query;
  std::optional<std::uint64_t> limit;
  friend bool operator==(const HistoryList&, const HistoryList&) = default;
};

struct HistoryClear {
  std::optional<std::string> hostId;  // none: every host
  friend bool operator==(const HistoryClear&, const HistoryClear&) = default;
};

const records::RecordSpec<ShellOpen>& record_spec(std::type_identity<ShellOpen>);
const records::RecordSpec<ShellInput>& record_spec(std::type_identity<ShellInput>);
const records::RecordSpec<ShellResize>& record_spec(std::type_identity<ShellResize>);
const records::RecordSpec<ShellAck>& record_spec(std::type_identity<ShellAck>);
const records::RecordSpec<SessionParam>& record_spec(std::type_identity<SessionParam>);
const records::RecordSpec<HistoryRecord>& record_spec(std::type_identity<HistoryRecord>);
const records::RecordSpec<HistoryRemote>& record_spec(std::type_identity<HistoryRemote>);
const records::RecordSpec<HistoryList>& record_spec(std::type_identity<HistoryList>);
const records::RecordSpec<HistoryClear>& record_spec(std::type_identity<HistoryClear>);

}  // namespace quorl::rpc
