#include "frame.hpp"

#include <vector>

#include <boost/json/basic_parser_impl.hpp>

namespace quorl::server::ws {
namespace {

using boost::system::error_code;

// A first pass over the text that builds nothing: it bounds the depth and finds a key
// given twice in the outermost object. The value itself comes from the project's reader,
// which keeps the last of two equal keys as nested parameters require.
struct Shape {
  constexpr static std::size_t max_object_size = std::size_t(-1);
  constexpr static std::size_t max_array_size = std::size_t(-1);
  constexpr static std::size_t max_key_size = std::size_t(-1);
  constexpr static std::size_t max_string_size = std::size_t(-1);

  std::size_t depth = 0;
  bool outer_object = false;
  std::string key;
  std::vector<std::string> keys;
  bool twice = false;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) { ++depth; return true; }
  bool on_array_end(std::size_t, error_code&) { --depth; return true; }
  bool on_object_begin(error_code&) {
    if (depth == 0) outer_object = true;
    ++depth;
    return true;
  }
  bool on_object_end(std::size_t, error_code&) { --depth; return true; }
  bool on_string_part(std::string_view, std::size_t, error_code&) { return true; }
  bool on_string(std::string_view, std::size_t, error_code&) { return true; }
  bool on_key_part(std::string_view s, std::size_t, error_code&) {
    if (depth == 1) key.append(s);
    return true;
  }
  bool on_key(std::string_view s, std::size_t, error_code& ec) {
    if (depth != 1) return true;
    key.append(s);
    for (const auto& k : keys) {
      if (k == key) {
        twice = true;
        ec = boost::json::error::syntax;
        return false;
      }
    }
    keys.push_back(std::move(key));
    key.clear();
    return true;
  }
  bool on_number_part(std::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, std::string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, std::string_view, error_code&) { return true; }
  bool on_double(double, std::string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(std::string_view, error_code&) { return true; }
  bool on_comment(std::string_view, error_code&) { return true; }
};

bool well_shaped(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<Shape> parser(options);
  error_code ec;
  const auto used = parser.write_some(false, text.data(), text.size(), ec);
  return !ec && used == text.size();
}

std::optional<std::uint64_t> read_id(const json::Value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

std::optional<Request> fields(const json::Value* id, const json::Value* method, json::Value* params) {
  if (!id || !method || !method->is_string()) return std::nullopt;
  auto n = read_id(*id);
  if (!n) return std::nullopt;
  // Built in place so the parameters keep the parsed value's (wiping) storage:
  // assigning them to a default-made value would copy them to storage that is not wiped.
  return Request{*n, std::string(method->get_string()), params ? json::Value(std::move(*params)) : json::Value()};
}

}  // namespace

std::optional<Request> read_request(std::string_view text) {
  if (!well_shaped(text)) return std::nullopt;
  auto parsed = json::parse(text, json::ReadOptions{.max_depth = kMaxDepth, .allow_duplicate_keys = true});
  if (!parsed) return std::nullopt;
  auto& v = *parsed;
  if (auto* o = v.if_object()) {
    return fields(o->if_contains("id"), o->if_contains("method"), o->if_contains("params"));
  }
  if (auto* a = v.if_array()) {
    if (a->size() < 2 || a->size() > 3) return std::nullopt;
    return fields(&(*a)[0], &(*a)[1], a->size() == 3 ? &(*a)[2] : nullptr);
  }
  return std::nullopt;
}

std::string write_success(std::uint64_t id, json::Value result) {
  json::Object o;
  o["id"] = id;
  o["ok"] = true;
  o["result"] = std::move(result);
  return json::write(o, json::Order::Sorted);
}

std::string write_failure(std::uint64_t id, std::string_view code, std::string_view message) {
  json::Object error;
  error["code"] = code;
  error["message"] = message;
  json::Object o;
  o["error"] = std::move(error);
  o["id"] = id;
  o["ok"] = false;
  return json::write(o, json::Order::Sorted);
}

std::string write_failure(std::uint64_t id, const Error& error) {
  return write_failure(id, error.is_auth_failed() ? "auth_failed" : "error", error.text());
}

}  // namespace quorl::server::ws
