#pragma once
// The device relay's tables: the online devices of each account and the joins waiting for
// a device's stream. A published machine (a device) keeps a standing connection; a client
// of the same account asks for it by id (a join); the hub sends the device a fresh word,
// and the device's new connection carrying that word (its stream) is handed to the join.
// This part holds no sockets and never waits: the routes (relay_routes.cpp) own the
// connections and reach the device and the join through the two small interfaces below.
//
// Bounds the relay keeps against any signed-in account: devices per account, waiting
// joins per account and in all (a device's word queue is bounded by them too).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorl::server::relay {

struct HubLimits {
  std::chrono::milliseconds wait{20'000};  // for a device's stream, and for each set-up step
  std::size_t devices_per_user = 32;
  std::size_t joins_per_user = 32;
  std::size_t joins = 4096;
};

// One online device as listed.
struct DeviceInfo {
  std::string id;
  std::string name;
  std::string os;
  std::string login;
  std::string since;  // set by the hub at registration
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// Carries words to a device's standing connection. Both calls come from any thread, may be
// made under the hub's lock and never wait.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // False once closed.
  virtual bool push(std::string line) = 0;
  // No word will come any more: the standing connection ends.
  virtual void close() = 0;
};

// A join's one-shot hand-over of the device's stream; defined by the routes.
struct Meeting;

enum class Refusal { Absent, TooMany };

class Hub {
 public:
  explicit Hub(HubLimits limits = {});
  const HubLimits& limits() const { return limits_; }

  // Lists the device at the end of the account's list, before its connection is up, so
  // that a join right after the upgrade finds it; joins go to the newest registration of
  // an id and the listing shows that one. An earlier registration of the same id stays
  // until confirm_device: a newer attempt whose upgrade fails must not end the device
  // that is online. TooMany when the account already has devices_per_user others. The
  // number that names this registration for confirm_device and remove_device.
  std::expected<std::uint64_t, Refusal> add_device(const std::string& user, DeviceInfo info,
                                                   std::shared_ptr<Outbox> outbox);
  // The registration's connection is up and has shown it is really there: earlier ones
  // of its id go (their outboxes are closed).
  void confirm_device(const std::string& user, std::uint64_t registration);
  // Removes this registration, when a newer one has not replaced it already.
  void remove_device(const std::string& user, std::uint64_t registration);
  std::vector<DeviceInfo> seen(const std::string& user) const;

  // Draws a word, records the join under it and queues the word line (the word and a line
  // feed) to the first device of the account with that id. Absent when there is none or it
  // is going away; TooMany when the account, or the relay, has too many waiting joins.
  std::expected<std::string, Refusal> open_join(const std::string& user, const std::string& peer,
                                                std::shared_ptr<Meeting> meeting);
  // The join stops waiting: its word matches nothing from now on.
  void forget(const std::string& word);
  // Takes the waiting join of `word` when it belongs to `user`; a join of another account
  // stays. The join's device id and its hand-over.
  struct Taken {
    std::string peer;
    std::shared_ptr<Meeting> meeting;
  };
  std::optional<Taken> take(const std::string& word, const std::string& user);

 private:
  struct Entry {
    DeviceInfo info;
    std::shared_ptr<Outbox> outbox;
    std::uint64_t registration;
  };
  struct Waiting {
    std::string user;
    std::string peer;
    std::shared_ptr<Meeting> meeting;
  };

  HubLimits limits_;
  mutable std::mutex devices_mu_;
  std::map<std::string, std::vector<Entry>> devices_;
  std::uint64_t last_registration_ = 0;  // under devices_mu_
  std::mutex waiting_mu_;
  std::map<std::string, Waiting> waiting_;
  std::map<std::string, std::size_t> waiting_per_user_;  // under waiting_mu_
};

// The JSON array of /agent/list: each device's id, name, os, login and since, in order.
std::string devices_json(const std::vector<DeviceInfo>& devices);

}  // namespace quorl::server::relay
