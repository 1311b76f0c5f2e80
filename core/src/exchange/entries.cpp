/*
 * Fixes the fields that an imported host may not bring along, and turns parsed and skipped entries
 * into JSON for display. The preview reports only whether a secret exists, so its value stays out
 * of the output.
 */
#include "exchange/entries.hpp"

#include <utility>

namespace quorl::exchange {

// Takes the host by value and overwrites these four fields whatever the reader put there, so an
// import cannot refer to a stored proxy.
Parsed imported(HostInput host, bool has_secret) {
  host.forgetSecret = false;
  host.proxyMode = model::ProxyMode::Off;
  host.proxyId.reset();
  host.proxyTag.reset();
  return Parsed{std::move(host), has_secret};
}

json::Value to_json(const Skipped& s) {
  json::Object o;
  o["name"] = s.name;
  o["reason"] = s.reason;
  return o;
}

json::Value to_json(const std::vector<Skipped>& list) {
  json::Array a;
  a.reserve(list.size());
  for (const auto& s : list) a.push_back(to_json(s));
  return a;
}

json::Value preview_json(const std::vector<Parsed>& entries) {
  json::Array rows;
  rows.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const HostInput& h = entries[i].host;
    json::Object o;
    // The position in `entries`, counted from 0, which tells apart rows that share a name.
    o["index"] = static_cast<std::uint64_t>(i);
    o["name"] = h.name;
    o["hostname"] = h.hostname;
    o["port"] = h.port;
    o["username"] = h.username;
    o["protocol"] = model::text(h.protocol);
    o["authKind"] = model::text(h.authKind);
    o["group"] = h.group ? json::Value(*h.group) : json::Value(nullptr);
    json::Array tags;
    for (const auto& t : h.tags) tags.emplace_back(t);
    o["tags"] = std::move(tags);
    o["hasSecret"] = entries[i].has_secret;
    rows.push_back(std::move(o));
  }
  return rows;
}

}  // namespace quorl::exchange
