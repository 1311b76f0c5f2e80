#include "frame.hpp"

#include <charconv>
#include <cstring>

namespace quorl::server::ws {
namespace {

// Whether every byte is written as it is inside a JSON string: printable ASCII but the
// quote and the backslash. Branch-free over the whole text, so the compiler checks many
// bytes at a time; base64 always passes.
bool plain(std::string_view s) {
  unsigned bad = 0;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    bad |= static_cast<unsigned>(c < 0x20) | static_cast<unsigned>(c >= 0x80) | static_cast<unsigned>(c == '"') |
           static_cast<unsigned>(c == '\\');
  }
  return bad == 0;
}

void put_plain(std::string& out, std::string_view s) {
  out += '"';
  out += s;
  out += '"';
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

std::string success_head(std::uint64_t id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"result\":"; }

std::string write_success(std::uint64_t id, json::Value result) {
  // Written around the result instead of through an object holding it: "id", "ok",
  // "result" are in byte order already, and a prewritten result (a long list written
  // straight from its records) goes in with one copy.
  std::string out = success_head(id);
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

std::string write_event(const json::Value& event) {
  const auto* o = event.if_object();
  if (!o) return json::write(event, json::Order::Declared);
  // One pass to size it and to find what needs the general writer: a key or a string
  // needing escapes, a nested value, a number that is not an integer.
  std::size_t size = 2;  // {}
  for (const auto& kv : *o) {
    const std::string_view key(kv.key().data(), kv.key().size());
    if (!plain(key)) return json::write(event, json::Order::Declared);
    size += key.size() + 4;  // "key": and the comma
    const auto& v = kv.value();
    if (const auto* str = v.if_string()) {
      const std::string_view text(str->data(), str->size());
      if (!plain(text)) return json::write(event, json::Order::Declared);
      size += text.size() + 2;
    } else if (v.is_uint64() || v.is_int64()) {
      size += 20;
    } else {
      return json::write(event, json::Order::Declared);
    }
  }
  // Appended into room reserved once: sized by resize, the text of a flood's event (most of
  // 87 KiB) was written twice, zeros first.
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto& kv : *o) {
    if (!first) out += ',';
    first = false;
    put_plain(out, std::string_view(kv.key().data(), kv.key().size()));
    out += ':';
    const auto& v = kv.value();
    if (const auto* str = v.if_string()) {
      put_plain(out, std::string_view(str->data(), str->size()));
    } else {
      char number[24];
      const auto r = v.is_uint64() ? std::to_chars(number, number + sizeof number, v.get_uint64())
                                   : std::to_chars(number, number + sizeof number, v.get_int64());
      out.append(number, r.ptr);
    }
  }
  out += '}';
  return out;
}

}  // namespace quorl::server::ws
