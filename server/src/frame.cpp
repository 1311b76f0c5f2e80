#include "frame.hpp"

namespace quorl::server::ws {
namespace {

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
  // The frame's own keys are unique; inside the parameters the last of two equal keys wins.
  auto parsed = json::parse(
      text, json::ReadOptions{.max_depth = kMaxDepth, .allow_duplicate_keys = true, .unique_outer_keys = true});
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
  // Written around the result instead of through an object holding it: "id", "ok",
  // "result" are in byte order already, and a prewritten result (a long list written
  // straight from its records) goes in with one copy.
  std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":";
  if (auto text = json::prewritten_text(result)) {
    out.reserve(out.size() + text->size() + 1);
    out += *text;
  } else {
    out += json::write(result, json::Order::Sorted);
  }
  out += '}';
  return out;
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
