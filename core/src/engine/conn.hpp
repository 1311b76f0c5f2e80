#pragma once
// One front-end channel: its signed-in user and current profile, its event sender, and
// the parts the areas keep on it (their terminals, sessions, transfers, forwards...),
// each reached with part<ItsPart>(). Every field that changes has a lock of its own,
// held for one read or write: never across a wait, never two at once.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "engine/channel.hpp"
#include "engine/core.hpp"
#include "engine/parts.hpp"
#include "engine/types.hpp"
#include "util/error.hpp"

namespace quorl::engine {

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // The user starts as a copy of the core's local user (or none), the profile as "default".
  // `peer` is the socket's remote address when the channel came over the network.
  static std::shared_ptr<Conn> create(std::shared_ptr<Core> core, EventSink events,
                                      std::shared_ptr<util::Backlog> backlog = nullptr, std::string peer = {});
  Conn(std::shared_ptr<Core> core, EventSink events, std::shared_ptr<util::Backlog> backlog = nullptr,
       std::string peer = {});
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Core& core() const { return *core_; }
  const std::shared_ptr<Core>& shared_core() const { return core_; }
  // The channel's event sender; tasks the channel starts keep a copy of it, not the Conn.
  const EventSink& events() const { return events_; }
  // How full the socket's outgoing queue is; none when nothing paces the channel.
  const std::shared_ptr<util::Backlog>& backlog() const { return backlog_; }
  // The remote address of the channel's socket; empty when unknown.
  const std::string& peer() const { return peer_; }
  // The executor the channel's socket is read on, when it has a thread of its own (the
  // channel's local terminals read their output there); empty otherwise. Set once, before
  // the channel is shared.
  const boost::asio::any_io_executor& home() const { return home_; }
  void set_home(boost::asio::any_io_executor home) { home_ = std::move(home); }

  // User and profile.
  Result<User> require_user() const;  // "Нужно войти"
  Result<Scope> scope() const;         // "Нужно войти"
  Scope scope_for(const User& user) const;  // that user with the current profile
  std::optional<User> user() const;
  void set_user(User user);
  std::string profile() const;
  void set_profile(std::string profile_id);
  // True exactly once per channel: the first caller restores the stored last profile.
  bool claim_profile_restore();

  // The channel's part of an area (engine/parts.hpp); it goes with the channel.
  template <class P>
  P& part() const {
    return parts_.get<P>();
  }

 private:
  std::shared_ptr<Core> core_;
  EventSink events_;
  std::shared_ptr<util::Backlog> backlog_;
  std::string peer_;
  boost::asio::any_io_executor home_;

  mutable std::mutex user_lock_;
  std::optional<User> user_;
  mutable std::mutex profile_lock_;
  std::string profile_ = "default";
  std::atomic<bool> profile_restored_{false};

  mutable Parts parts_;
};

}  // namespace quorl::engine
