#pragma once
// The one JSON reader and the one writer of the system. Values are boost::json values;
// boost::json::object keeps insertion order, which the writer uses for records and events
// (declared key order) while generic replies are written with keys sorted by bytes.
#include <cstddef>
#include <memory>
#include <optional>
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

// Appends `text` as a JSON string, escaped exactly as write() escapes strings: for replies
// written straight from records instead of through a tree.
void append_string(std::string& out, std::string_view text);
void append_string(boost::json::string& out, std::string_view text);

// A value whose compact text was written already (a long list written straight from its
// records). write() puts the text in as it is wherever it meets the value, so it must be
// one well-formed JSON value written as write() would (keys in the order asked for).
// Copies and moves keep it; moved into a container on other storage it is copied and
// becomes a plain string, so a reply carries it only as the whole result.
Value prewritten(std::string_view text);
// An empty prewritten value with room for `capacity` bytes, for text written in place:
// append to its get_string() (pages not written to cost no memory).
Value prewritten(std::size_t capacity);
// A prewritten value whose text is held once and shared by every copy of the value, for a
// reply kept to be sent again and again: a copy costs a count, not megabytes of fresh
// memory. The value is an empty string on storage that holds the text. Copied into a
// container on other storage, or assigned to a value (which keeps its own storage), it is
// that empty string, so it too is only ever a whole result, constructed or moved.
Value prewritten_shared(std::shared_ptr<const std::string> text);
// The text of a value made by prewritten() or prewritten_shared(); none for any other value.
std::optional<std::string_view> prewritten_text(const Value& value);

}  // namespace quorl::json
