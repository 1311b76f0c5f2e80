#pragma once
// Which parameter record each /rpc method reads. The dispatcher owns the gates and the
// work; this table is the one place that pairs a method name with its record, so a row
// of the dispatcher can take its reader from here.
#include <any>
#include <span>
#include <string_view>

#include "json/json.hpp"
#include "rpc/params.hpp"
#include "util/error.hpp"

namespace quorl::rpc {

struct MethodRecord {
  std::string_view method;
  std::string_view record;  // the record's name as in error texts; empty: no record
  // Reads the record from the parameters; the error is the bare reason. Null for a
  // method without a record (it never looks at its parameters).
  Result<std::any> (*read)(const json::Value& params);
};

// Every method, sorted by name in byte order.
std::span<const MethodRecord> method_records();
// The method of exactly this name (no case folding, no trimming), or null.
const MethodRecord* find_method_record(std::string_view method);

// The method's record read from its parameters (an empty std::any for a method without
// one). "неизвестный метод {name}" for a name that is no method, and
// "неверные параметры: {reason}" when the record does not read. The std::any holds the
// record type itself (rpc::ShellOpen, model::HostInput, ...).
Result<std::any> read_method_params(std::string_view method, const json::Value& params);

}  // namespace quorl::rpc
