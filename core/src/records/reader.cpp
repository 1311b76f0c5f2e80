/*
 * Supplies the non-template half of record reading: the wording and placing of failures, and the
 * readers for numbers and enum names that the header's codecs call. A helper that fails stores a
 * reason and a parser event in the Reader and returns false, which callers pass straight up.
 * text_error runs last, once the reading has stopped, and turns the stored event into a line and
 * column.
 */
#include "records/reader.hpp"

#include <fmt/format.h>

namespace quorl::records {

// Overwrites whatever was stored before, so the first failure survives only because callers return
// as soon as they get false. Reading on after a false would replace the reason.
bool Reader::fail(std::string reason, std::uint32_t event) {
  reason_ = std::move(reason);
  event_ = event;
  return false;
}

namespace {
std::string describe(const Node& node, bool null_as_unit) {
  if (null_as_unit && node.is_null()) return "unit value";
  return json::describe(node);
}
}  // namespace

bool Reader::invalid_type(const Node& node, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(node, null_as_unit_), expected), at(node));
}

bool Reader::invalid_value(const Node& node, std::string_view expected) {
  return fail(fmt::format("invalid value: {}, expected {}", describe(node, null_as_unit_), expected), at(node));
}

// Integers beyond 2^53 may lose their last digits: 9007199254740993 comes out as 9007199254740992.
bool read_number(const Node& n, double& out, Reader& r) {
  switch (n.kind) {
    case Node::Kind::Uint: out = static_cast<double>(n.uint); return true;
    case Node::Kind::Int: out = static_cast<double>(n.integer); return true;
    case Node::Kind::Double: out = n.number; return true;
    default: return r.invalid_type(n, "f64");
  }
}

// max is inclusive: for a u8 the codec passes 255, so 255 is read and 256 is an invalid value. A
// Double is an invalid type even when it is whole.
bool read_unsigned(const Node& n, std::uint64_t max, std::string_view word, std::uint64_t& out, Reader& r) {
  switch (n.kind) {
    case Node::Kind::Uint:
      if (n.uint > max) return r.invalid_value(n, word);
      out = n.uint;
      return true;
    case Node::Kind::Int:  // negative
      return r.invalid_value(n, word);
    default:
      return r.invalid_type(n, word);
  }
}

std::string expected_variants(std::span<const std::string_view> texts) {
  if (texts.size() == 1) return fmt::format("`{}`", texts[0]);
  if (texts.size() == 2) return fmt::format("`{}` or `{}`", texts[0], texts[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", texts[i]);
  }
  return out;
}

namespace {

// out is the position in texts, which Codec<E> casts to the enum, so the texts must stand in the
// order of the enumerators' values. The match is exact, including case.
bool find_variant(std::string_view given, std::span<const std::string_view> texts, std::uint32_t event,
                  std::size_t& out, Reader& r) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == given) {
      out = i;
      return true;
    }
  }
  return r.fail(fmt::format("unknown variant `{}`, expected {}", given, expected_variants(texts)), event);
}

}  // namespace

bool read_variant(const Node& n, std::span<const std::string_view> texts, std::size_t& out, Reader& r) {
  if (n.is_string()) return find_variant(n.string, texts, at(n), out, r);
  if (n.is_object()) {
    if (n.members.size() != 1) return r.invalid_value(n, "map with a single key");
    const Member& m = n.members.front();
    // The name is checked before the value, so an unknown key is reported first, whatever it
    // holds.
    if (!find_variant(m.key, texts, m.key_event, out, r)) return false;
    if (!m.value.is_null()) return r.invalid_type(m.value, "unit");
    return true;
  }
  return r.invalid_type(n, "string or map");
}

namespace detail {

std::string record_word(std::string_view name) { return fmt::format("struct {}", name); }

// index is the first required field without an item, not always the item count: one item followed
// by an absent optional field and a required one gives "invalid length 2".
bool too_short(Reader& r, const Node& array, std::size_t index, std::string_view name, std::size_t count) {
  return r.fail(fmt::format("invalid length {}, expected struct {} with {} element{}", index, name, count,
                            count == 1 ? "" : "s"),
                array.end_event);
}

bool too_long(Reader& r, const Node& array) {
  return r.fail(fmt::format("invalid length {}, expected fewer elements in array", array.items.size()),
                array.end_event);
}

bool duplicate(Reader& r, const Member& m) {
  return r.fail(fmt::format("duplicate field `{}`", std::string_view(m.key)), m.key_event);
}

// For a flattened record, object is the enclosing one, so the error is placed at the end of that.
bool missing(Reader& r, const Node& object, std::string_view key) {
  return r.fail(fmt::format("missing field `{}`", key), object.end_event);
}

}  // namespace detail

// Event 0 leaves the message without a position. Otherwise text must be the same text the tree was
// parsed from, since the event is looked up in it.
Error text_error(std::string_view text, const Reader& r) {
  if (r.event() == 0) return Error(r.reason());
  json::Position p = json::locate(text, r.event());
  return Error(fmt::format("{} at line {} column {}", r.reason(), p.line, p.column));
}

}  // namespace quorl::records
