#pragma once
// The one record reader. A record is described once by a table (RecordSpec) and read
// from JSON in one of two modes that share every value rule and error text:
//
//  * read<T>(value): from a JSON value already parsed (request parameters, stored
//    configurations). An object's keys are visited in ascending byte order; a key is
//    present once (the parse kept its last occurrence).
//  * read_text<T>(text): from JSON text (sealed records, the sync snapshot, the
//    host-list file). Keys are visited in document order, a known key given twice is
//    "duplicate field `k`", and every message ends with " at line L column C".
//
// Both accept an array of the values in declaration order in place of an object.
//
// Adding a record:
//
//   struct ShellResize { std::string sessionId; std::uint16_t cols = 0, rows = 0; };
//   inline const records::RecordSpec<ShellResize>& record_spec(std::type_identity<ShellResize>) {
//     static const records::RecordSpec<ShellResize> spec{"ShellResize", {
//         records::required("sessionId", &ShellResize::sessionId),
//         records::required("cols", &ShellResize::cols),
//         records::required("rows", &ShellResize::rows),
//     }};
//     return spec;
//   }
//
// declared in the record's own namespace (found by argument-dependent lookup). Field
// value types are taken from the member: std::string and Secret ("a string"), bool,
// std::uint8_t/16/32/64 ("u8", "u16", "u32", "u64"), std::vector<X> ("a sequence"),
// an enum with `enum_texts(std::type_identity<E>)` ("string or map"), another record
// with `record_spec` ("struct R"), and json::Value or json::Box (any JSON, never fails). An
// `optional` field's member is std::optional<X>; absent or null gives none.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/box.hpp"
#include "json/json.hpp"
#include "json/tree.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::records {

using json::Member;
using json::Node;

// One reading in progress: keeps the first failure and where it happened.
class Reader {
 public:
  enum class Mode { Value, Text };
  explicit Reader(Mode mode) : mode_(mode) {}

  Mode mode() const { return mode_; }
  bool text_mode() const { return mode_ == Mode::Text; }

  // Record a failure at parser event `event` (ignored in value mode); always false so
  // readers can `return r.fail(...)`.
  bool fail(std::string reason, std::uint32_t event);
  // "invalid type: {describe(node)}, expected {expected}"
  bool invalid_type(const Node& node, std::string_view expected);
  // "invalid value: {describe(node)}, expected {expected}"
  bool invalid_value(const Node& node, std::string_view expected);

  const std::string& reason() const { return reason_; }
  std::uint32_t event() const { return event_; }

  // Values of a flattened sub-record are set apart from their object before they are
  // read; a null among them is then named "unit value" in reasons.
  bool null_as_unit() const { return null_as_unit_; }
  void set_null_as_unit(bool on) { null_as_unit_ = on; }

 private:
  bool null_as_unit_ = false;
  Mode mode_;
  std::string reason_;
  std::uint32_t event_ = 0;
};

// The event at which an error about a whole value is placed: the opening bracket of
// an array or object, the value itself otherwise.
inline std::uint32_t at(const Node& n) { return n.begin_event; }

// ---------------------------------------------------------------------------------------
// Value codecs. Codec<X>::read(node, out, reader) reads one present value.

template <class X, class = void>
struct Codec;

template <>
struct Codec<std::string> {
  static bool read(const Node& n, std::string& out, Reader& r) {
    if (!n.is_string()) return r.invalid_type(n, "a string");
    out.assign(n.string.data(), n.string.size());
    return true;
  }
};

template <>
struct Codec<Secret> {
  static bool read(const Node& n, Secret& out, Reader& r) {
    if (!n.is_string()) return r.invalid_type(n, "a string");
    out = Secret(std::string_view(n.string));
    return true;
  }
};

template <>
struct Codec<bool> {
  static bool read(const Node& n, bool& out, Reader& r) {
    if (n.kind != Node::Kind::Bool) return r.invalid_type(n, "a boolean");
    out = n.boolean;
    return true;
  }
};

// Any JSON number, integer or not, as a double.
bool read_number(const Node& n, double& out, Reader& r);

// An unsigned integer no larger than `max`; `word` names the type in error texts.
bool read_unsigned(const Node& n, std::uint64_t max, std::string_view word, std::uint64_t& out, Reader& r);

template <class U>
  requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>)
struct Codec<U> {
  static constexpr std::string_view word() {
    if constexpr (sizeof(U) == 1) return "u8";
    else if constexpr (sizeof(U) == 2) return "u16";
    else if constexpr (sizeof(U) == 4) return "u32";
    else return "u64";
  }
  static bool read(const Node& n, U& out, Reader& r) {
    std::uint64_t v = 0;
    if (!read_unsigned(n, static_cast<std::uint64_t>(static_cast<U>(-1)), word(), v, r)) return false;
    out = static_cast<U>(v);
    return true;
  }
};

// Any JSON value, taken unchanged, on wiping memory (such values carry secrets, as the
// secrets of a saved network setting do). Assigning would copy it to the storage `out`
// was made with, so `out` is made anew from it instead.
template <>
struct Codec<json::Value> {
  static bool read(const Node& n, json::Value& out, Reader&) {
    json::Value value = json::to_value(n);
    std::destroy_at(&out);
    std::construct_at(&out, std::move(value));  // moving keeps the storage and cannot throw
    return true;
  }
};

// The same value held in a json::Box (records whose headers carry no JSON library).
template <>
struct Codec<json::Box> {
  static bool read(const Node& n, json::Box& out, Reader& r) {
    json::Value value;
    if (!Codec<json::Value>::read(n, value, r)) return false;
    out = json::Box(std::move(value));
    return true;
  }
};

template <class X>
struct Codec<std::vector<X>> {
  static bool read(const Node& n, std::vector<X>& out, Reader& r) {
    if (!n.is_array()) return r.invalid_type(n, "a sequence");
    out.clear();
    out.reserve(n.items.size());
    for (const Node& item : n.items) {
      X x{};
      if (!Codec<X>::read(item, x, r)) return false;
      out.push_back(std::move(x));
    }
    return true;
  }
};

// Enumerations: a string naming a member, or an object whose single key names it and
// whose value is null. Returns the member's ordinal.
bool read_variant(const Node& n, std::span<const std::string_view> texts, std::size_t& out, Reader& r);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string expected_variants(std::span<const std::string_view> texts);

template <class E>
concept HasEnumTexts = std::is_enum_v<E> && requires { enum_texts(std::type_identity<E>{}); };

template <class E>
  requires HasEnumTexts<E>
struct Codec<E> {
  static bool read(const Node& n, E& out, Reader& r) {
    std::size_t i = 0;
    if (!read_variant(n, enum_texts(std::type_identity<E>{}), i, r)) return false;
    out = static_cast<E>(i);
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// Record tables.

enum class Presence : std::uint8_t {
  Required,  // absent: "missing field `k`"; null is read as a value of the type
  Optional,  // absent or null: none
  Default,   // absent: the default; null is read as a value of the type
  Flatten,   // a sub-record whose keys sit at this record's level (object form only)
};

template <class T>
struct FieldSpec {
  std::string_view key;
  Presence presence = Presence::Required;
  // Reads a present value into the record (a null of an Optional field never gets here).
  std::function<bool(T&, const Node&, Reader&)> read;
  // Called when a Default field is absent.
  std::function<void(T&)> set_default;
  // Flatten: reads the sub-record from the members this record did not claim.
  std::function<bool(T&, std::span<const Member* const>, const Node& object, Reader&)> read_members;
};

template <class T>
struct RecordSpec {
  std::string_view name;  // as it appears in "struct {name}"
  std::vector<FieldSpec<T>> fields;
  bool array_form = true;  // an array of the values in declaration order is accepted
};

template <class T>
concept HasRecordSpec = requires { record_spec(std::type_identity<T>{}); };

template <class T>
const RecordSpec<T>& spec_of() {
  return record_spec(std::type_identity<T>{});
}

// Reading one record from an object or array node.
template <class T>
bool read_record(const Node& n, T& out, Reader& r);
template <class T>
bool read_members(std::span<const Member* const> members, const Node& object, T& out, Reader& r);

template <class R>
  requires HasRecordSpec<R>
struct Codec<R> {
  static bool read(const Node& n, R& out, Reader& r) { return read_record(n, out, r); }
};

template <class T, class M>
FieldSpec<T> required(std::string_view key, M T::*member) {
  return {key, Presence::Required,
          [member](T& t, const Node& n, Reader& r) { return Codec<M>::read(n, t.*member, r); }, {}, {}};
}

template <class T, class M>
FieldSpec<T> optional(std::string_view key, std::optional<M> T::*member) {
  return {key, Presence::Optional,
          [member](T& t, const Node& n, Reader& r) {
            M m{};
            if (!Codec<M>::read(n, m, r)) return false;
            t.*member = std::move(m);
            return true;
          },
          {}, {}};
}

template <class T, class M, class V>
FieldSpec<T> with_default(std::string_view key, M T::*member, V value) {
  return {key, Presence::Default,
          [member](T& t, const Node& n, Reader& r) { return Codec<M>::read(n, t.*member, r); },
          [member, value = M(std::move(value))](T& t) { t.*member = value; }, {}};
}

// The fields of `member`'s record read from the same object as this record's own.
template <class T, class S>
  requires HasRecordSpec<S>
FieldSpec<T> flatten(S T::*member) {
  return {{}, Presence::Flatten, {}, {},
          [member](T& t, std::span<const Member* const> ms, const Node& obj, Reader& r) {
            const bool before = r.null_as_unit();
            r.set_null_as_unit(true);
            const bool ok = read_members(ms, obj, t.*member, r);
            r.set_null_as_unit(before);
            return ok;
          }};
}

// A field with a reader of its own (for values no codec covers).
template <class T>
FieldSpec<T> custom(std::string_view key, Presence presence, std::function<bool(T&, const Node&, Reader&)> read,
                    std::function<void(T&)> set_default = {}) {
  return {key, presence, std::move(read), std::move(set_default), {}};
}

// ---------------------------------------------------------------------------------------
// Implementation of the record reading (templates; the helpers are in reader.cpp).

namespace detail {
std::string record_word(std::string_view name);  // "struct {name}"
bool too_short(Reader& r, const Node& array, std::size_t index, std::string_view name, std::size_t count);
bool too_long(Reader& r, const Node& array);
bool duplicate(Reader& r, const Member& m);
bool missing(Reader& r, const Node& object, std::string_view key);
}  // namespace detail

template <class T>
bool read_members(std::span<const Member* const> members, const Node& object, T& out, Reader& r) {
  const RecordSpec<T>& spec = spec_of<T>();
  const std::size_t count = spec.fields.size();
  std::vector<char> seen(count, 0);
  bool has_flatten = false;
  for (const auto& f : spec.fields) has_flatten = has_flatten || f.presence == Presence::Flatten;
  std::vector<const Member*> rest;

  for (const Member* m : members) {
    std::size_t i = 0;
    while (i < count && (spec.fields[i].presence == Presence::Flatten || spec.fields[i].key != m->key)) ++i;
    if (i == count) {
      if (has_flatten) rest.push_back(m);
      continue;  // a key the record does not name is skipped unread
    }
    if (seen[i]) return detail::duplicate(r, *m);
    seen[i] = 1;
    const FieldSpec<T>& f = spec.fields[i];
    if (f.presence == Presence::Optional && m->value.is_null()) continue;
    if (!f.read(out, m->value, r)) return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const FieldSpec<T>& f = spec.fields[i];
    switch (f.presence) {
      case Presence::Flatten:
        if (!f.read_members(out, rest, object, r)) return false;
        break;
      case Presence::Required:
        if (!seen[i]) return detail::missing(r, object, f.key);
        break;
      case Presence::Default:
        if (!seen[i]) f.set_default(out);
        break;
      case Presence::Optional:
        break;
    }
  }
  return true;
}

template <class T>
bool read_record(const Node& n, T& out, Reader& r) {
  const RecordSpec<T>& spec = spec_of<T>();
  if (n.is_object()) {
    std::vector<const Member*> members;
    members.reserve(n.members.size());
    for (const Member& m : n.members) members.push_back(&m);
    return read_members(std::span<const Member* const>(members), n, out, r);
  }
  if (n.is_array() && spec.array_form) {
    const std::size_t count = spec.fields.size();
    for (std::size_t i = 0; i < count; ++i) {
      const FieldSpec<T>& f = spec.fields[i];
      if (i < n.items.size()) {
        const Node& item = n.items[i];
        if (f.presence == Presence::Optional && item.is_null()) continue;
        if (!f.read(out, item, r)) return false;
      } else if (f.presence == Presence::Required) {
        return detail::too_short(r, n, i, spec.name, count);
      } else if (f.presence == Presence::Default) {
        f.set_default(out);
      }
    }
    if (n.items.size() > count) return detail::too_long(r, n);
    return true;
  }
  return r.invalid_type(n, detail::record_word(spec.name));
}

// ---------------------------------------------------------------------------------------
// Entry points.

// Error of a text-mode reading: the reason with its line and column.
Error text_error(std::string_view text, const Reader& r);

// From a parsed value (parameters, stored configurations). The message is the bare
// reason ("missing field `path`").
template <class T>
Result<T> read(const json::Value& value) {
  Node n = json::to_node(value);
  Reader r(Reader::Mode::Value);
  T out{};
  if (!Codec<T>::read(n, out, r)) return fail(r.reason());
  return out;
}

// From a tree built elsewhere (value mode).
template <class T>
Result<T> read(const Node& n) {
  Reader r(Reader::Mode::Value);
  T out{};
  if (!Codec<T>::read(n, out, r)) return fail(r.reason());
  return out;
}

// From JSON text: syntax errors, "trailing characters" and reader errors all carry
// " at line L column C".
template <class T>
Result<T> read_text(std::string_view text, std::size_t max_depth = 128) {
  auto tree = json::parse_tree(text, max_depth);
  if (!tree) return std::unexpected(std::move(tree).error());
  Reader r(Reader::Mode::Text);
  T out{};
  if (!Codec<T>::read(*tree, out, r)) return std::unexpected(text_error(text, r));
  return out;
}

}  // namespace quorl::records
