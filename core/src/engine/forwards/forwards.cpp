/*
 * Keeps a channel's running forwards by rule id and joins them with stored rules for replies.
 * Removal works by ownership: a forward leaves the registry first and ends once its last reference
 * goes.
 */
#include "engine/forwards/forwards.hpp"

#include <utility>

#include "engine/replies.hpp"

namespace quorl::engine::forwards {

void Part::start(std::string rule_id, std::shared_ptr<Running> forward) {
  // The forward it replaced stops here, outside the lock.
  auto replaced = running_.insert(std::move(rule_id), std::move(forward));
}

std::shared_ptr<Running> Part::find(const std::string& rule_id) const {
  return running_.get(rule_id).value_or(nullptr);
}

// The taken reference is dropped as the body ends, after take has returned.
void Part::stop(const std::string& rule_id) { auto stopped = running_.take(rule_id); }

void Part::stop_all() { auto stopped = running_.clear(); }

json::Value Part::state(const model::ForwardRule& rule) const {
  model::ForwardState state;
  // This reference keeps the forward alive through the reads, even if it is removed meanwhile;
  // with none, the state keeps its defaults.
  if (auto running = find(rule.id)) {
    const Stats stats = running->stats();
    state.running = true;
    state.served = stats.served;
    state.bytes = stats.bytes;
    state.live = stats.live;
    state.error = running->error();
  }
  return form(rule, state);
}

json::Value Part::states(const std::vector<model::ForwardRule>& rules) const {
  json::Array out;
  out.reserve(rules.size());
  for (const auto& rule : rules) out.push_back(state(rule));
  return out;
}

}  // namespace quorl::engine::forwards
