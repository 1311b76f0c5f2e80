#pragma once
// Reading a method's parameters. Every method that takes arguments declares one record
// (a table in its area's engine/<area>/params module, or one of the records below that
// name a single object for several areas); the request's `params` value is read with the
// shared record reader, and its reason goes back to the caller as
// "неверные параметры: {reason}" (a plain error, so the reply's code is "error").
// params<T> is the one place that prefix is added; the dispatcher's rows read through it.
#include <string>
#include <type_traits>
#include <utility>

#include "json/json.hpp"
#include "records/reader.hpp"
#include "util/error.hpp"

namespace quorl::rpc {

inline constexpr std::string_view kBadParams = "неверные параметры: ";

// The record read from the request's parameters (JSON null when the request had none).
template <class T>
Result<T> params(const json::Value& value) {
  auto r = records::read<T>(value);
  if (!r) return fail(std::string(kBadParams) + r.error().text());
  return r;
}

// shell.close, sftp.close: the open session of the connection a method acts on.
struct SessionParam {
  std::string sessionId;
  friend bool operator==(const SessionParam&, const SessionParam&) = default;
};

const records::RecordSpec<SessionParam>& record_spec(std::type_identity<SessionParam>);

}  // namespace quorl::rpc
