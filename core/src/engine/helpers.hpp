#pragma once
// Small routines that several method families share.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "json/json.hpp"
#include "records/model.hpp"
#include "records/reader.hpp"
#include "task/limits.hpp"
#include "util/error.hpp"

namespace quorl::engine {

// One row of a built-in model list.
struct ModelSeed {
  std::string_view id;
  std::string_view name;
};

// The rows as [{id, name}, ...] in table order.
json::Value seeds_json(std::span<const ModelSeed> seeds);

// Alive when a TCP connection to the proxy's host and port (the name resolved as part of
// it) opens within `limit`, else dead. Nothing is written; the connection closes at once.
boost::asio::awaitable<model::ProxyStatus> probe_proxy(const model::Proxy& proxy,
                                                       std::chrono::milliseconds limit = task::Limits{}.proxy_probe);

}  // namespace quorl::engine

namespace quorl::peer {

// One published machine of the account, as GET /agent/list describes it.
struct Seen {
  std::string id;
  std::string name;
  std::optional<std::string> os;
  std::optional<std::string> login;
  std::optional<std::string> since;  // RFC 3339

  friend bool operator==(const Seen&, const Seen&) = default;
};

const records::RecordSpec<Seen>& record_spec(std::type_identity<Seen>);

// The answer of GET /agent/list: a JSON array of Seen; otherwise the reader's message.
Result<std::vector<Seen>> read_seen_list(std::string_view body);

}  // namespace quorl::peer
