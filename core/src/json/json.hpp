#pragma once
// The one JSON reader and the one writer of the system. Values are boost::json values;
// boost::json::object keeps insertion order, which the writer uses for records and events
// (declared key order) while generic replies are written with keys sorted by bytes.
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::json {

using Value = boost::json::value;
using Object = boost::json::object;
using Array = boost::json::array;

struct ReadOptions {
  std::size_t max_depth = 128;
  // false: a key given twice in one object is an error ("duplicate field `k`" style texts
  // come from the record readers); true: the last occurrence wins.
  bool allow_duplicate_keys = true;
  // A key given twice in the outermost object is an error even where repeated keys are
  // allowed deeper down (the keys of a request frame; its parameters keep the last).
  bool unique_outer_keys = false;
};

// Strict reading of untrusted text: one JSON value, nothing but white space after it.
// Error messages carry line and column ("... at line L column C"). The value lives on
// wiping memory (json/wiping.hpp), as do copies of it; a value that is moved or copied
// into one made on default storage is copied there and no longer wiped.
Result<Value> parse(std::string_view text, const ReadOptions& options = {});

enum class Order {
  Sorted,    // object keys in ascending byte order at every level (replies)
  Declared,  // object keys in insertion order (records, events, stored text)
};

// Compact text. Floats in shortest round-trip form keeping ".0"; invalid UTF-8 in
// strings replaced by U+FFFD.
std::string write(const Value& value, Order order = Order::Sorted);
// The compact text of a value that carries secrets (a record to be sealed, a snapshot),
// written without leaving copies behind as the text grows.
Secret write_secret(const Value& value, Order order = Order::Declared);
// Indented form (two spaces) used for files a person may read.
std::string write_pretty(const Value& value, Order order = Order::Declared);

}  // namespace quorl::json
