// The strict JSON reader: boost::json::basic_parser with handlers of our own, one
// building a boost::json value, one building the position-aware tree of tree.hpp, and
// one that only counts events to find where an event happened in the text.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <fmt/format.h>
#include <sodium.h>

#include "json/json.hpp"
#include "json/tree.hpp"
#include "json/wiping.hpp"
#include "util/system_random.hpp"

namespace quorl::json {
namespace {

using boost::system::error_code;
namespace bj = boost::json;

// boost counts the outermost container as depth 1 and refuses when a container would
// go past max_depth; "deeper than N levels" is what we refuse.
bj::parse_options strict_options(std::size_t max_depth) {
  bj::parse_options o;
  o.max_depth = max_depth;
  o.allow_comments = false;
  o.allow_trailing_commas = false;
  o.allow_invalid_utf8 = false;
  return o;
}

Position position_of(std::string_view text, std::size_t offset) {
  // The position of the byte at `offset`; at or past the end, of the last byte read.
  Position p;
  if (text.empty()) return p;
  std::size_t last = offset < text.size() ? offset : text.size() - 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < last; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = last - line_start + 1;
  if (offset >= text.size() && text[last] == '\n') {
    ++p.line;
    p.column = 0;
  }
  return p;
}

std::string at_position(std::string message, std::string_view text, std::size_t offset) {
  Position p = position_of(text, offset);
  return fmt::format("{} at line {} column {}", message, p.line, p.column);
}

std::string syntax_message(const error_code& ec, std::string_view text, std::size_t offset) {
  if (ec == bj::error::extra_data) return "trailing characters";
  if (ec == bj::error::incomplete) return "EOF while parsing a value";
  if (ec == bj::error::too_deep) return "recursion limit exceeded";
  if (ec == bj::error::exponent_overflow) return "number out of range";
  if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::illegal_trailing_surrogate)
    return "lone surrogate in hex escape";
  if (ec == bj::error::expected_hex_digit) return "invalid escape";
  if (offset < text.size()) {
    auto c = static_cast<unsigned char>(text[offset]);
    if (c >= 0x80) return "invalid unicode code point";
    if (c < 0x20 && c != ' ' && c != '\t' && c != '\n' && c != '\r')
      return "control character (\\u0000-\\u001F) found while parsing a string";
  }
  return "syntax error";
}

// boost's own conversion may be off by a unit in the last place; the literal is
// converted again, correctly rounded. Too large a number is infinite (refused by the
// caller); too small a one is zero.
double exact_double(std::string_view literal, double fallback) {
  double d = fallback;
  auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  if (ec == std::errc::result_out_of_range) {
    const std::size_t e = literal.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < literal.size() && literal[e + 1] == '-';
    if (tiny) return literal.front() == '-' ? -0.0 : 0.0;
    return fallback < 0 || literal.front() == '-' ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc() || ptr != literal.data() + literal.size()) return fallback;
  return d;
}

// The keys of one object whose repetition is checked. The hash is keyed with a secret of
// the process (SipHash): keys chosen to collide under a public hash would make every
// insertion walk the same bucket, and a frame of many keys hold its thread for seconds.
struct KeyHash {
  std::size_t operator()(const std::string& key) const noexcept {
    static const auto secret = [] {
      std::array<std::uint8_t, crypto_shorthash_KEYBYTES> k{};
      if (!util::system_random(k)) {
        // Without the system's entropy the secret is at least not a constant.
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto where = reinterpret_cast<std::uintptr_t>(&k);
        std::memcpy(k.data(), &now, sizeof now);
        std::memcpy(k.data() + sizeof now, &where, std::min(sizeof where, k.size() - sizeof now));
      }
      return k;
    }();
    std::array<unsigned char, crypto_shorthash_BYTES> out{};
    crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size(), secret.data());
    std::size_t h;
    std::memcpy(&h, out.data(), sizeof h);
    return h;
  }
};
using KeySet = std::unordered_set<std::string, KeyHash>;

// ---------------------------------------------------------------------------------------
// Handler building a boost::json value (last duplicate wins unless refused).

struct ValueHandler {
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  // The stack's scratch space holds string values while they are read.
  bj::value_stack st{wiping_storage()};
  bool refuse_duplicates = false;  // in every object
  bool unique_outer_keys = false;  // in the outermost one
  std::size_t depth = 0;           // containers open
  // Per open object, whether its keys are checked; the key sets of the checked ones.
  std::vector<bool> checked;
  std::vector<KeySet> keys;
  std::string duplicate;  // the repeated key when refused
  std::string number;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    const bool check = refuse_duplicates || (unique_outer_keys && depth == 0);
    checked.push_back(check);
    if (check) keys.emplace_back();
    ++depth;
    return true;
  }
  bool on_object_end(std::size_t n, error_code&) {
    if (checked.back()) keys.pop_back();
    checked.pop_back();
    --depth;
    st.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) {
    ++depth;
    return true;
  }
  bool on_array_end(std::size_t n, error_code&) {
    --depth;
    st.push_array(n);
    return true;
  }
  bool on_key_part(std::string_view s, std::size_t, error_code&) {
    // The value stack takes key parts as chars; the repeated-key check needs the
    // whole key, so the parts are gathered too.
    if (checked.back()) pending_key_.append(s);
    st.push_chars(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, error_code& ec) {
    if (checked.back()) {
      std::string whole = std::move(pending_key_);
      pending_key_.clear();
      whole.append(s);
      auto [at, fresh] = keys.back().insert(std::move(whole));
      if (!fresh) {
        duplicate = *at;
        ec = bj::error::syntax;
        return false;
      }
    }
    st.push_key(s);
    return true;
  }
  bool on_string_part(std::string_view s, std::size_t, error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(std::string_view s, std::size_t, error_code&) {
    st.push_string(s);
    return true;
  }
  bool on_number_part(std::string_view s, error_code&) {
    number.append(s);
    return true;
  }
  bool on_int64(std::int64_t v, std::string_view, error_code&) {
    number.clear();
    st.push_int64(v);
    return true;
  }
  bool on_uint64(std::uint64_t v, std::string_view, error_code&) {
    number.clear();
    st.push_uint64(v);
    return true;
  }
  bool on_double(double v, std::string_view s, error_code& ec) {
    number.append(s);
    const double d = exact_double(number, v);
    number.clear();
    if (!std::isfinite(d)) {
      ec = bj::error::exponent_overflow;
      return false;
    }
    st.push_double(d);
    return true;
  }
  bool on_bool(bool v, error_code&) {
    st.push_bool(v);
    return true;
  }
  bool on_null(error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }

  std::string pending_key_;
};

// ---------------------------------------------------------------------------------------
// Handler building the tree.

struct TreeHandler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Node root;
  bool root_used = false;
  std::vector<Node*> stack;
  std::uint32_t events = 0;
  Text buffer;
  std::string number;

  Node& slot() {
    if (stack.empty()) {
      root_used = true;
      return root;
    }
    Node* top = stack.back();
    if (top->kind == Node::Kind::Array) return top->items.emplace_back();
    return top->members.back().value;
  }
  Node& scalar(Node::Kind kind) {
    Node& n = slot();
    n.kind = kind;
    n.begin_event = n.end_event = ++events;
    return n;
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) {
    Node& n = slot();
    n.kind = Node::Kind::Object;
    n.begin_event = ++events;
    stack.push_back(&n);
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    stack.back()->end_event = ++events;
    stack.pop_back();
    return true;
  }
  bool on_array_begin(error_code&) {
    Node& n = slot();
    n.kind = Node::Kind::Array;
    n.begin_event = ++events;
    stack.push_back(&n);
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    stack.back()->end_event = ++events;
    stack.pop_back();
    return true;
  }
  bool on_key_part(std::string_view s, std::size_t, error_code&) {
    buffer.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, error_code&) {
    buffer.append(s);
    Member& m = stack.back()->members.emplace_back();
    m.key = std::move(buffer);
    buffer.clear();
    m.key_event = ++events;
    return true;
  }
  bool on_string_part(std::string_view s, std::size_t, error_code&) {
    buffer.append(s);
    return true;
  }
  bool on_string(std::string_view s, std::size_t, error_code&) {
    buffer.append(s);
    Node& n = scalar(Node::Kind::String);
    n.string = std::move(buffer);
    buffer.clear();
    return true;
  }
  bool on_number_part(std::string_view s, error_code&) {
    number.append(s);
    return true;
  }
  bool on_int64(std::int64_t v, std::string_view, error_code&) {
    number.clear();
    if (v < 0) {
      scalar(Node::Kind::Int).integer = v;
    } else {
      scalar(Node::Kind::Uint).uint = static_cast<std::uint64_t>(v);
    }
    return true;
  }
  bool on_uint64(std::uint64_t v, std::string_view, error_code&) {
    number.clear();
    scalar(Node::Kind::Uint).uint = v;
    return true;
  }
  bool on_double(double v, std::string_view s, error_code& ec) {
    number.append(s);
    const double d = exact_double(number, v);
    number.clear();
    if (!std::isfinite(d)) {
      ec = bj::error::exponent_overflow;
      return false;
    }
    scalar(Node::Kind::Double).number = d;
    return true;
  }
  bool on_bool(bool v, error_code&) {
    scalar(Node::Kind::Bool).boolean = v;
    return true;
  }
  bool on_null(error_code&) {
    scalar(Node::Kind::Null);
    return true;
  }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }
};

// ---------------------------------------------------------------------------------------
// Handler that only counts events, to find where one happened.

struct CountHandler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::uint32_t target = 0;
  std::uint32_t events = 0;
  bool hit = false;
  bool hit_number = false;

  bool count(bool number = false) {
    if (++events == target) {
      hit = true;
      hit_number = number;
    }
    return true;
  }
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return count(); }
  bool on_object_end(std::size_t, error_code&) { return count(); }
  bool on_array_begin(error_code&) { return count(); }
  bool on_array_end(std::size_t, error_code&) { return count(); }
  bool on_key_part(std::string_view, std::size_t, error_code&) { return true; }
  bool on_key(std::string_view, std::size_t, error_code&) { return count(); }
  bool on_string_part(std::string_view, std::size_t, error_code&) { return true; }
  bool on_string(std::string_view, std::size_t, error_code&) { return count(); }
  bool on_number_part(std::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, std::string_view, error_code&) { return count(true); }
  bool on_uint64(std::uint64_t, std::string_view, error_code&) { return count(true); }
  bool on_double(double, std::string_view, error_code&) { return count(true); }
  bool on_bool(bool, error_code&) { return count(); }
  bool on_null(error_code&) { return count(); }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }
};

// Runs a parser over the whole text; on failure returns the message with its position.
template <class Handler>
Status run(bj::basic_parser<Handler>& p, std::string_view text) {
  error_code ec;
  std::size_t used = p.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = bj::error::extra_data;
  if (!ec) return {};
  return fail(at_position(syntax_message(ec, text, used), text, used));
}

}  // namespace

Result<Value> parse(std::string_view text, const ReadOptions& options) {
  bj::basic_parser<ValueHandler> p(strict_options(options.max_depth));
  p.handler().refuse_duplicates = !options.allow_duplicate_keys;
  p.handler().unique_outer_keys = options.unique_outer_keys;
  p.handler().st.reset(wiping_storage());  // the value stack must be reset before its first use
  error_code ec;
  std::size_t used = p.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = bj::error::extra_data;
  if (ec) {
    std::string message = !p.handler().duplicate.empty()
                              ? fmt::format("duplicate field `{}`", p.handler().duplicate)
                              : syntax_message(ec, text, used);
    return fail(at_position(std::move(message), text, used));
  }
  return p.handler().st.release();
}

Result<Node> parse_tree(std::string_view text, std::size_t max_depth) {
  bj::basic_parser<TreeHandler> p(strict_options(max_depth));
  QTRY(run(p, text));
  return std::move(p.handler().root);
}

Position locate(std::string_view text, std::uint32_t event) {
  bj::basic_parser<CountHandler> p(strict_options(std::size_t(-1)));
  p.handler().target = event;
  error_code ec;
  for (std::size_t i = 0; i < text.size(); ++i) {
    p.write_some(true, text.data() + i, 1, ec);
    if (p.handler().hit) return position_of(text, p.handler().hit_number && i > 0 ? i - 1 : i);
    if (ec) return position_of(text, i);
  }
  p.write_some(false, nullptr, 0, ec);
  return position_of(text, text.size());
}

}  // namespace quorl::json
