#include "engine/catalog/host_list_cache.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace quorl::engine::catalog {
namespace {

std::size_t size_of(const json::Value& reply) {
  auto text = json::prewritten_text(reply);
  return text ? text->size() : 0;
}

}  // namespace

void HostListCache::drop_other_stamps(const store::ChangeStamp& now) {
  std::erase_if(entries_, [&](const Entry& e) {
    if (e.stamp == now) return false;
    bytes_ -= e.size;
    return true;
  });
}

std::optional<json::Value> HostListCache::find(const store::Scope& scope, const store::ChangeStamp& now) {
  std::lock_guard hold(lock_);
  drop_other_stamps(now);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.scope == scope; });
  if (it == entries_.end()) return std::nullopt;
  std::rotate(entries_.begin(), it, it + 1);
  // The kept text is shared, not copied: a copy of megabytes into fresh memory for every
  // listing cost page faults that, on some runs, made repeated listings five times slower.
  return json::prewritten_shared(entries_.front().text);
}

void HostListCache::keep(const store::Scope& scope, const store::ChangeStamp& at, const json::Value& reply) {
  const std::size_t size = size_of(reply);
  // Only a prewritten text is kept: anything else would be written anew on every send.
  if (size == 0 || size > kMaxBytes) return;
  auto text = std::make_shared<const std::string>(*json::prewritten_text(reply));
  std::lock_guard hold(lock_);
  drop_other_stamps(at);
  std::erase_if(entries_, [&](const Entry& e) {
    if (!(e.scope == scope)) return false;
    bytes_ -= e.size;
    return true;
  });
  entries_.insert(entries_.begin(), Entry{scope, at, std::move(text), size});
  bytes_ += size;
  while (entries_.size() > kMaxEntries || bytes_ > kMaxBytes) {
    bytes_ -= entries_.back().size;
    entries_.pop_back();
  }
}

std::size_t HostListCache::entries() const {
  std::lock_guard hold(lock_);
  return entries_.size();
}

std::size_t HostListCache::bytes() const {
  std::lock_guard hold(lock_);
  return bytes_;
}

}  // namespace quorl::engine::catalog
