#include "frame.hpp"

#include <algorithm>
#include <vector>

#include "json/tree.hpp"

namespace quorl::server::ws {
namespace {

// One read by the strict reader into a tree, which keeps repeated keys: the outermost
// object may not name a key twice, while inside the parameters the last of two equal keys
// wins, as it does everywhere else.
bool keys_unique(const json::Node& object) {
  std::vector<std::string_view> keys;
  keys.reserve(object.members.size());
  for (const auto& m : object.members) keys.emplace_back(m.key);
  std::ranges::sort(keys);
  return std::ranges::adjacent_find(keys) == keys.end();
}

std::optional<Request> fields(const json::Node* id, const json::Node* method, const json::Node* params) {
  if (!id || !method || !method->is_string()) return std::nullopt;
  // A non-negative integer written without a point or an exponent; the reader makes
  // anything else (negative, fraction, exponent, above 2^64-1) another kind.
  if (id->kind != json::Node::Kind::Uint) return std::nullopt;
  // The parameters are made on wiping storage, like every value the reader makes.
  return Request{id->uint, std::string(method->string.data(), method->string.size()),
                 params ? json::to_value(*params) : json::Value()};
}

const json::Node* member(const json::Node& object, std::string_view key) {
  for (const auto& m : object.members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

}  // namespace

std::optional<Request> read_request(std::string_view text) {
  auto tree = json::parse_tree(text, kMaxDepth);
  if (!tree) return std::nullopt;
  const json::Node& v = *tree;
  if (v.is_object()) {
    if (!keys_unique(v)) return std::nullopt;
    return fields(member(v, "id"), member(v, "method"), member(v, "params"));
  }
  if (v.is_array()) {
    if (v.items.size() < 2 || v.items.size() > 3) return std::nullopt;
    return fields(&v.items[0], &v.items[1], v.items.size() == 3 ? &v.items[2] : nullptr);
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
