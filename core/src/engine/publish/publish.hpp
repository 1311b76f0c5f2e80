#pragma once
// Publishing this machine to the account's other devices: at most one publication runs
// for the process. Its slot is a part of the Core; the publishing methods fill it. The
// links themselves are the publish area's (publish/link.hpp).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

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

// Publishing this machine for a user: it needs the account ("Сначала войдите на сервер
// Orvanel"), replaces any running publication and runs until unpublished.
Status publish_now(const std::shared_ptr<Core>& core, const std::string& user_id, std::string_view name);
// Stops the link at once; bridges that already run finish on their own.
void unpublish(const Core& core);
// Where a bridge connects: this machine's SSH server, 127.0.0.1 port 22 unless a test says
// otherwise.
void set_ssh_port(const Core& core, std::uint16_t port);
std::uint16_t ssh_port(const Core& core);

// The loop the publication runs on (the channels' loop), installed by make_engine.
void set_loop(const Core& core, boost::asio::any_io_executor loop);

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
