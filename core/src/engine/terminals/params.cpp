/*
 * Declares how each terminal call's JSON parameters map onto its struct, and which keys must be
 * present. Rules that span several fields, defaults and decoding are left to the methods that use
 * the records.
 */
#include "engine/terminals/params.hpp"

namespace quorl::engine::terminals {

using records::optional;
using records::RecordSpec;
using records::required;

// The empty type_identity argument picks the overload, since return types alone cannot. The spec
// is a function-local static: built on the first call, even with several threads calling, and the
// reference stays good afterwards. The optional keys are independent here: a username without a
// password passes, and open_remote then dials without a one-off login.
const RecordSpec<ShellOpen>& record_spec(std::type_identity<ShellOpen>) {
  static const RecordSpec<ShellOpen> spec{"ShellOpen",
                                          {
                                              optional("hostId", &ShellOpen::hostId),
                                              required("cols", &ShellOpen::cols),
                                              required("rows", &ShellOpen::rows),
                                              optional("traceId", &ShellOpen::traceId),
                                              optional("username", &ShellOpen::username),
                                              optional("password", &ShellOpen::password),
                                          }};
  return spec;
}

// `data` is taken as plain text; shell_input decodes the base64, so malformed text is refused
// there and not while the record is read.
const RecordSpec<ShellInput>& record_spec(std::type_identity<ShellInput>) {
  static const RecordSpec<ShellInput> spec{"ShellInput",
                                           {
                                               required("sessionId", &ShellInput::sessionId),
                                               required("data", &ShellInput::data),
                                           }};
  return spec;
}

// Both sizes are required, as a resize hands the terminal the pair and has no way to keep one of
// them.
const RecordSpec<ShellResize>& record_spec(std::type_identity<ShellResize>) {
  static const RecordSpec<ShellResize> spec{"ShellResize",
                                            {
                                                required("sessionId", &ShellResize::sessionId),
                                                required("cols", &ShellResize::cols),
                                                required("rows", &ShellResize::rows),
                                            }};
  return spec;
}

// `bytes` is an increment, not a running total: acknowledging 100 and then 50 moves the drawn
// count by 150, provided that much was sent.
const RecordSpec<ShellAck>& record_spec(std::type_identity<ShellAck>) {
  static const RecordSpec<ShellAck> spec{"ShellAck",
                                         {
                                             required("sessionId", &ShellAck::sessionId),
                                             required("bytes", &ShellAck::bytes),
                                         }};
  return spec;
}

// history_remote settles an absent or large `limit`: none becomes 500, and 5000 is cut to 1000.
const RecordSpec<HistoryRemote>& record_spec(std::type_identity<HistoryRemote>) {
  static const RecordSpec<HistoryRemote> spec{"HistoryRemote",
                                              {
                                                  required("sessionId", &HistoryRemote::sessionId),
                                                  optional("limit", &HistoryRemote::limit),
                                              }};
  return spec;
}

}  // namespace quorl::engine::terminals
