// Conversions between trees and values, and how error texts name a value.
#include <algorithm>
#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <fmt/format.h>

#include "json/tree.hpp"

namespace quorl::json {
namespace {

// Quotes a string for an error text, escaping the quote, the backslash and control bytes, so a
// value with a newline in it still gives a one-line message. Bytes from 0x80 up pass unchanged,
// which keeps UTF-8 text readable.
std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (char ch : s) {
    // Where plain char is signed, UTF-8 bytes are negative and would pass the `< 0x20` test below;
    // the cast prevents that.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

// Copies recursively, one call per nested value. The event ordinals stay 0, as there is no source
// text to point into.
Node to_node(const Value& value) {
  Node n;
  switch (value.kind()) {
    case boost::json::kind::null: break;
    case boost::json::kind::bool_:
      n.kind = Node::Kind::Bool;
      n.boolean = value.get_bool();
      break;
    case boost::json::kind::int64:
      // A non-negative integer becomes Uint even when it is stored signed, so 5 has one kind
      // whichever way the value holds it, and Int is left for negatives.
      if (value.get_int64() < 0) {
        n.kind = Node::Kind::Int;
        n.integer = value.get_int64();
      } else {
        n.kind = Node::Kind::Uint;
        n.uint = static_cast<std::uint64_t>(value.get_int64());
      }
      break;
    case boost::json::kind::uint64:
      n.kind = Node::Kind::Uint;
      n.uint = value.get_uint64();
      break;
    case boost::json::kind::double_:
      n.kind = Node::Kind::Double;
      n.number = value.get_double();
      break;
    case boost::json::kind::string:
      n.kind = Node::Kind::String;
      n.string.assign(value.get_string().data(), value.get_string().size());
      break;
    case boost::json::kind::array:
      n.kind = Node::Kind::Array;
      n.items.reserve(value.get_array().size());
      for (const Value& e : value.get_array()) n.items.push_back(to_node(e));
      break;
    case boost::json::kind::object: {
      n.kind = Node::Kind::Object;
      const auto& o = value.get_object();
      n.members.reserve(o.size());
      for (const auto& kv : o) {
        Member& m = n.members.emplace_back();
        m.key.assign(kv.key().data(), kv.key().size());
        m.value = to_node(kv.value());
      }
      // Keys compare as unsigned bytes: "Z" comes before "a", and both before any non-ASCII key.
      std::stable_sort(n.members.begin(), n.members.end(),
                       [](const Member& a, const Member& b) { return a.key < b.key; });
      break;
    }
  }
  return n;
}

// The same storage goes down to every level, so the whole result lives on one memory resource.
Value to_value(const Node& node, boost::json::storage_ptr storage) {
  switch (node.kind) {
    case Node::Kind::Null: return Value(nullptr, storage);
    case Node::Kind::Bool: return Value(node.boolean, storage);
    case Node::Kind::Uint: return Value(node.uint, storage);
    case Node::Kind::Int: return Value(node.integer, storage);
    case Node::Kind::Double: return Value(node.number, storage);
    case Node::Kind::String:
      return Value(boost::json::string_view(node.string.data(), node.string.size()), storage);
    case Node::Kind::Array: {
      // The array has to start on `storage`, because the Value made from it by move keeps the
      // array's own resource.
      boost::json::array a(storage);
      a.reserve(node.items.size());
      // Built on the same storage, so pushing moves rather than copies.
      for (const Node& e : node.items) a.push_back(to_value(e, storage));
      return Value(std::move(a));
    }
    case Node::Kind::Object: {
      boost::json::object o(storage);
      o.reserve(node.members.size());
      // Going in document order is what lets the last duplicate win: a=1, b=2, a=3 ends as a=3,
      // b=2. The reserve above counts duplicates too, so it may exceed the final size.
      for (const Member& m : node.members)
        o.insert_or_assign(boost::json::string_view(m.key.data(), m.key.size()), to_value(m.value, storage));
      return Value(std::move(o));
    }
  }
  // Reached only if `kind` holds none of the enumerators.
  return Value(nullptr, storage);
}

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Uint: return fmt::format("integer `{}`", node.uint);
    case Node::Kind::Int: return fmt::format("integer `{}`", node.integer);
    // format_double keeps ".0", so 1.0 reads as floating point `1.0` and stays distinct from
    // integer `1`.
    case Node::Kind::Double: return fmt::format("floating point `{}`", format_double(node.number));
    case Node::Kind::String: return describe_string(node.string);
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "null";
}

// Containers and strings are answered directly, which spares copying a whole subtree just to name
// it. Other scalars go through to_node, so both overloads word them alike.
std::string describe(const Value& value) {
  switch (value.kind()) {
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
    case boost::json::kind::string:
      return describe_string(std::string_view(value.get_string().data(), value.get_string().size()));
    default: return describe(to_node(value));
  }
}

}  // namespace quorl::json
