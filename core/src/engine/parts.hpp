#pragma once
// The parts that areas keep on a channel (Conn) or on the process (Core). An area
// declares its part as a type of its own, default-constructible, and reaches it with
// host.part<ItsPart>(): made on first use, kept as long as the host, destroyed in the
// reverse order of making. A new area adds its state without touching the host.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quorl::engine {

class Parts {
 public:
  Parts() = default;
  ~Parts() {
    while (!entries_.empty()) entries_.pop_back();
  }
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  // The part of type P. The lock is held to find or make it, never while it is used; P's
  // constructor must not ask for another part.
  template <class P>
  P& get() {
    std::lock_guard lock(lock_);
    for (const auto& entry : entries_) {
      if (entry.key == key<P>()) return *static_cast<P*>(entry.part.get());
    }
    auto made = std::make_shared<P>();
    P& out = *made;
    entries_.push_back(Entry{key<P>(), std::move(made)});
    return out;
  }

 private:
  template <class P>
  static const void* key() {
    static const char tag = 0;
    return &tag;
  }
  struct Entry {
    const void* key;
    std::shared_ptr<void> part;
  };
  std::mutex lock_;
  std::vector<Entry> entries_;
};

}  // namespace quorl::engine
