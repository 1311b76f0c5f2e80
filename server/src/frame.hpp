#pragma once
// The frames of the /rpc socket: reading one request from a text frame, writing replies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "util/error.hpp"

namespace quorl::server::ws {

struct Request {
  std::uint64_t id = 0;
  std::string method;
  json::Value params;  // null when the frame had none
};

// Arrays and objects may nest at most this many levels (the outermost counts as one).
inline constexpr std::size_t kMaxDepth = 127;

// One JSON value: an object with `id`, `method` and optional `params` (other keys ignored,
// no key twice), or an array [id, method] / [id, method, params]. `id` must be an integer
// from 0 to 2^64-1 written without a point or an exponent. Anything else is unreadable
// (none): such frames get no reply at all.
std::optional<Request> read_request(std::string_view text);

// {"id":..,"ok":true,"result":..} with keys sorted at every level.
std::string write_success(std::uint64_t id, json::Value result);
// What goes before a result in that text; the closing brace goes after it.
std::string success_head(std::uint64_t id);
// {"error":{"code":..,"message":..},"id":..,"ok":false}; code "auth_failed" for a failed
// SSH sign-in anywhere in the chain, else "error"; message is the whole cause chain.
std::string write_failure(std::uint64_t id, const Error& error);
// The same shape for a request whose task failed without an error value.
std::string write_failure(std::uint64_t id, std::string_view code, std::string_view message);

// A pushed event in its declared key order: the same text as json::write with that order.
// Events are flat objects of strings and numbers, and terminal output (base64) is nearly
// all of their bytes; such an event is written in one pass into a string sized once,
// anything else the general way.
std::string write_event(const json::Value& event);

}  // namespace quorl::server::ws
