#pragma once
// A JSON document as the record readers see it. Unlike a boost::json value it keeps
// an object's members in document order with repeated keys, so a reader can refuse
// a key given twice, and every node remembers which parser event made it, so an
// error can be placed at a line and column of the source text afterwards. Its strings
// and lists live on wiping memory: a tree of an unsealed record leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "json/wiping.hpp"
#include "util/error.hpp"

namespace quorl::json {

struct Member;

struct Node {
  enum class Kind : std::uint8_t { Null, Bool, Uint, Int, Double, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t uint = 0;   // Kind::Uint: a non-negative integer
  std::int64_t integer = 0; // Kind::Int: a negative integer
  double number = 0;        // Kind::Double: a number written with a fraction or exponent
  Text string;
  List<Node> items;
  List<Member> members;
  // Ordinals of the parser events that opened and closed this node (the same for a
  // scalar); 0 for nodes that did not come from text. See locate().
  std::uint32_t begin_event = 0;
  std::uint32_t end_event = 0;

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }
};

struct Member {
  Text key;
  std::uint32_t key_event = 0;
  Node value;
};

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Strict reading of text into a tree: the rules of parse() except that repeated keys
// are all kept, in document order.
Result<Node> parse_tree(std::string_view text, std::size_t max_depth = 128);

// Where parser event `event` of `text` happened (line and column of its last byte,
// both counted from 1). Replays the parse; meant for the error path only.
Position locate(std::string_view text, std::uint32_t event);

// A tree of a value: object members in ascending byte order of their keys, which is
// the order in which parameters are visited.
Node to_node(const Value& value);
// A value of a tree: of repeated keys the last one wins. On wiping memory unless told
// otherwise, since trees carry request parameters and unsealed records.
Value to_value(const Node& node, boost::json::storage_ptr storage = wiping_storage());

// Shortest text that reads back as the same double, with ".0" kept for whole numbers
// and an exponent beyond 1e16 or below 1e-5 (80.0, 0.001, 1e300, 1.5e-7); "null" when
// not finite.
std::string format_double(double value);

// How an error text names an offending value: null, boolean `true`, integer `-3`,
// floating point `1.5`, string "a\"b", sequence, map.
std::string describe(const Node& node);
std::string describe(const Value& value);

}  // namespace quorl::json
