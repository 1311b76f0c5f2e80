#pragma once
// Publishing this machine to the account's other devices: at most one publication runs
// for the process. Its slot is a part of the Core; the publishing methods fill it.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/core.hpp"
#include "records/reader.hpp"
#include "task/task.hpp"

namespace quorl::engine::publish {

// The running publication.
struct Handle {
  std::string device_id;
  std::string name;
  task::Task task;  // the link to the server; letting go stops it
  std::shared_ptr<std::atomic<bool>> online;
};

// Each call holds the slot's lock for one step only; what leaves it is let go outside.
class Slot {
 public:
  bool publishing() const;
  // Whether a publication runs and whether its link to the server stands, read together.
  struct Look {
    bool publishing = false;
    bool online = false;
  };
  Look look() const;
  std::optional<Handle> put(Handle handle);  // gives back the one it replaced
  std::optional<Handle> take();

 private:
  mutable std::mutex lock_;
  std::optional<Handle> handle_;
};

inline Slot& slot(const Core& core) { return core.part<Slot>(); }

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

}  // namespace quorl::engine::publish
