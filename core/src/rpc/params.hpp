#pragma once
// Reading a method's parameters. Every method that takes arguments declares one record
// (a table in its area's engine/<area>/params module, or one of the records below that
// name a single object for several areas); the request's `params` value is read with the
// shared record reader, and its reason goes back to the caller as
// "неверные параметры: {reason}" (a plain error, so the reply's code is "error").
// params<T> is the one place that prefix is added; the dispatcher's rows read through it.
#include <optional>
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

// The records below name one object by id, by name or by open session, for methods of
// several areas.

// hosts.delete, hosts.reveal, snippets.delete, forwards.delete/start/stop,
// transfers.forget, profiles.delete/sync/use, proxy.check, proxy.delete, net.apply,
// net.delete, net.secrets
struct IdParam {
  std::string id;
  friend bool operator==(const IdParam&, const IdParam&) = default;
};

// groups.delete, proxy.get, net.capture, vpn.disconnect, vpn.export
struct NameParam {
  std::string name;
  friend bool operator==(const NameParam&, const NameParam&) = default;
};

// shell.close, sftp.close: the open session of the connection a method acts on.
struct SessionParam {
  std::string sessionId;
  friend bool operator==(const SessionParam&, const SessionParam&) = default;
};

const records::RecordSpec<IdParam>& record_spec(std::type_identity<IdParam>);
const records::RecordSpec<NameParam>& record_spec(std::type_identity<NameParam>);
const records::RecordSpec<SessionParam>& record_spec(std::type_identity<SessionParam>);

// The id of the object hosts.update and snippets.update change: the text under `id` of
// the parameter object (the value is left as it is). Anything else — no object, no `id`,
// an `id` that is not a text — is "не указан идентификатор", before the record is read.
Result<std::string> take_id(const json::Value& params);

// The id of the rule forwards.save changes: the text under `id`, or none in every other
// case (a number or null is no id). Never fails.
std::optional<std::string> optional_id(const json::Value& params);

}  // namespace quorl::rpc
