#pragma once
// What the host-list readers and writers hand over: an importable host, an entry left
// out with its reason, a stored host given to a writer, and a writer's result.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "records/hosts.hpp"

namespace quorl::exchange {

using model::Host;
using model::HostInput;
using model::HostSecrets;

// One host found in a file. The readers set forgetSecret false and proxyMode off and
// leave the proxy fields empty.
struct Parsed {
  HostInput host;
  bool has_secret = false;  // the entry carries a secret read from the file

  friend bool operator==(const Parsed&, const Parsed&) = default;
};

// An entry of a file, or a stored host, that was left out, with a reason for people.
struct Skipped {
  std::string name;
  std::string reason;

  friend bool operator==(const Skipped&, const Skipped&) = default;
};

// What a reader found, both lists in file order.
struct ParseResult {
  std::vector<Parsed> parsed;
  std::vector<Skipped> skipped;
};

// A stored host handed to a writer; `secrets` only when the user asked for them and the
// format carries them (own JSON, FileZilla).
struct Export {
  Host host;
  std::optional<HostSecrets> secrets;
};

struct Exported {
  std::string content;               // the whole file
  std::size_t count = 0;             // hosts written into it
  std::vector<Skipped> skipped;      // hosts left out, in input order
};

// The parts of every reader's result that are always the same.
Parsed imported(HostInput host, bool has_secret);

// {"name", "reason"} in this order.
json::Value to_json(const Skipped& s);
json::Value to_json(const std::vector<Skipped>& list);

// The preview of parsed entries the front end shows before an import: one object per
// entry {index, name, hostname, port, username, protocol, authKind, group (text or
// null), tags, hasSecret}; never a secret itself.
json::Value preview_json(const std::vector<Parsed>& entries);

}  // namespace quorl::exchange
