#pragma once
// The last few hosts.list replies, kept as written. A catalogue of thousands of hosts is
// megabytes of text that the page asks for again and again while nothing has changed;
// reading and writing it anew took most of each call. An entry serves only while the
// database still stands where it stood when the entry was written (store::ChangeStamp):
// any row written since, by any path or connection, drops it.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "store/hosts.hpp"
#include "store/scope.hpp"

namespace quorl::engine::catalog {

class HostListCache {
 public:
  // A handful of profiles in use at once; a reply larger than the byte bound is not kept.
  static constexpr std::size_t kMaxEntries = 4;
  static constexpr std::size_t kMaxBytes = std::size_t{32} << 20;

  // The reply kept for the scope, when it was written at `now`: a value sharing the kept
  // text (json::prewritten_shared). Entries written at another stamp are dropped on the
  // way: they can never serve again.
  std::optional<json::Value> find(const store::Scope& scope, const store::ChangeStamp& now);
  // Keeps a copy of `reply` (a prewritten text) for the scope as of `at`, the stamp read
  // before its rows were.
  void keep(const store::Scope& scope, const store::ChangeStamp& at, const json::Value& reply);

  std::size_t entries() const;
  std::size_t bytes() const;

 private:
  struct Entry {
    store::Scope scope;
    store::ChangeStamp stamp;
    // The text alone: a shared value moved about in this vector would be assigned, and an
    // assigned value keeps its own storage (json::prewritten_shared).
    std::shared_ptr<const std::string> text;
    std::size_t size = 0;
  };
  void drop_other_stamps(const store::ChangeStamp& now);  // with lock_ held

  mutable std::mutex lock_;
  std::vector<Entry> entries_;  // the most recently used first
  std::size_t bytes_ = 0;
};

}  // namespace quorl::engine::catalog
