#pragma once
// Port forwards of a channel: the saved rules live in the store, the running forwards in
// the channel's part, one per rule at most.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/conn.hpp"
#include "engine/registry.hpp"
#include "json/json.hpp"

namespace quorl::engine::forwards {

// Counters of a running forward, read without a lock.
struct Stats {
  std::uint64_t served = 0;  // connections whose channel opened
  std::uint64_t bytes = 0;   // bytes copied both ways
  std::uint32_t live = 0;    // connections open now
};

// One running forward. Dropping the last reference stops it.
class Running {
 public:
  virtual ~Running() = default;
  virtual Stats stats() const = 0;
  virtual std::optional<std::string> error() const = 0;
};

class Part {
 public:
  // Runs `forward` for the rule; one that ran for it before stops.
  void start(std::string rule_id, std::shared_ptr<Running> forward);
  std::shared_ptr<Running> find(const std::string& rule_id) const;
  // Stops the forward of that rule if one runs here (it ends when its last holder lets go).
  void stop(const std::string& rule_id);
  void stop_all();
  // The stored rule with its live state on this channel, as its reply form.
  json::Value state(const model::ForwardRule& rule) const;
  json::Value states(const std::vector<model::ForwardRule>& rules) const;

 private:
  Registry<std::string, std::shared_ptr<Running>> running_;
};

inline Part& part(const Conn& conn) { return conn.part<Part>(); }

}  // namespace quorl::engine::forwards
