#pragma once
// What a channel or the process keeps by id: terminals, SFTP sessions, transfers,
// forwards, parsed host lists. One lock guards the map and is held for one step only
// (an insert, a removal, a look, a copy): never across a wait, never two at once. What
// leaves the map leaves by value, so it is let go outside the lock — dropping a terminal
// or a task then never runs under it.
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorl::engine {

template <class K, class V>
class Registry {
 public:
  // Puts `value` under `key`; the value it replaced comes back.
  std::optional<V> insert(K key, V value) {
    std::lock_guard lock(lock_);
    auto [it, added] = items_.try_emplace(std::move(key), std::move(value));
    if (added) return std::nullopt;
    return std::exchange(it->second, std::move(value));
  }

  // Takes the value out; none when there is none.
  std::optional<V> take(const K& key) {
    std::lock_guard lock(lock_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    std::optional<V> out(std::move(it->second));
    items_.erase(it);
    return out;
  }

  // Runs `fn` on the value under the lock: none (false for an `fn` without a result)
  // when there is no value. `fn` must neither wait nor touch this registry.
  template <class F>
  auto find(const K& key, F&& fn) const {
    using R = std::invoke_result_t<F, const V&>;
    std::lock_guard lock(lock_);
    auto it = items_.find(key);
    if constexpr (std::is_void_v<R>) {
      if (it == items_.end()) return false;
      fn(it->second);
      return true;
    } else {
      if (it == items_.end()) return std::optional<R>();
      return std::optional<R>(fn(it->second));
    }
  }

  // A copy of the value; none when there is none.
  std::optional<V> get(const K& key) const
    requires std::is_copy_constructible_v<V>
  {
    std::lock_guard lock(lock_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  // Calls `fn(key, value)` for each entry in key order, under the lock.
  template <class F>
  void for_each(F&& fn) const {
    std::lock_guard lock(lock_);
    for (const auto& [key, value] : items_) fn(key, value);
  }

  // Takes everything out; it goes when the caller lets go of the map.
  std::map<K, V> clear() {
    std::map<K, V> out;
    std::lock_guard lock(lock_);
    out.swap(items_);
    return out;
  }

 private:
  mutable std::mutex lock_;
  std::map<K, V> items_;
};

}  // namespace quorl::engine
