#pragma once
// Reading a method's parameters. Every method that takes arguments declares one record
// (a table in one of the params_* modules); the request's `params` value is read with
// the shared record reader, and its reason goes back to the caller as
// "неверные параметры: {reason}" (a plain error, so the reply's code is "error").
// params<T> is the one place that prefix is added; the dispatcher's rows read through it.
#include <string>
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

}  // namespace quorl::rpc
