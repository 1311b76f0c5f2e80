#pragma once
// What one remote address may hold of the server at once, so that one client can take
// neither every connection nor every turn at password hashing. Inside the server library
// only; free of Asio.
//
// Connections: an address has a small share of connections that have not signed in and a
// larger one of connections that have (a session token or a /rpc sign-in). A connection
// enters as not signed in and moves to the signed-in share when it proves an account;
// when that share is full it stays where it was. Joins waiting on the relay are
// connections, so they count against the same shares.
//
// Hashing: each password hash (a sign-in, a registration) takes a turn from a bounded
// queue, and no address may hold more than its share of the turns; a request that finds
// no turn is answered at once with "busy", never queued behind an attacker's.
//
// Addresses that are exempt (loopback without a trusted proxy named) count only towards
// the whole server's bounds.
//
// A trusted reverse proxy brings everybody's connections from its one address, and which
// client a connection carries is known only once its first request's head is read. Until
// then the connection holds a place in the proxy's own share, which is large (it carries
// every client) but bounded; the head moves it into the share of the client it names, or
// gets it the busy answer when that client's share is full.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorl::server {

struct ShareLimits {
  std::size_t unsigned_per_address = 16;
  std::size_t signed_per_address = 256;
  std::size_t hashing = 64;              // turns queued or running, in all
  std::size_t hashing_per_address = 4;   // of those, one address's
  // Connections from a trusted proxy whose request has not yet named its client, and its
  // requests that name none.
  std::size_t proxy_per_address = 1024;
};

class Shares : public std::enable_shared_from_this<Shares> {
 public:
  explicit Shares(ShareLimits limits) : limits_(limits) {}
  const ShareLimits& limits() const { return limits_; }

  // One connection's place in its address's share; given back when dropped.
  class Place {
   public:
    Place(std::shared_ptr<Shares> owner, std::string address) : owner_(std::move(owner)), address_(std::move(address)) {}
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place();
    // Moves the connection to the signed-in share; false when that is full (the
    // connection keeps its place among those not signed in). Idempotent.
    bool promote();
    bool promoted() const { return promoted_; }
    // The address as the shares key it; empty for an exempt one.
    const std::string& address() const { return address_; }

   private:
    std::shared_ptr<Shares> owner_;  // null for an exempt address
    std::string address_;
    bool promoted_ = false;
  };

  // A place for a new connection from `address` (the key made by address_key), or null
  // when the address already holds its share of connections that have not signed in
  // (`proxy`: its share as a trusted proxy). An exempt address always gets one, counted
  // nowhere.
  std::unique_ptr<Place> enter(const std::string& address, bool exempt, bool proxy = false);

  // One turn at hashing; given back when dropped.
  class Turn {
   public:
    Turn(std::shared_ptr<Shares> owner, std::string address) : owner_(std::move(owner)), address_(std::move(address)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    std::shared_ptr<Shares> owner_;
    std::string address_;  // empty for an exempt one
  };
  // A turn for a request from `address` (empty: exempt), or null when the queue, or the
  // address's share of it, is full.
  std::unique_ptr<Turn> take_turn(const std::string& address);

  // Connections of `address` now, not signed in and signed in (for tests).
  std::pair<std::size_t, std::size_t> held(const std::string& address);

 private:
  struct Count {
    std::size_t unsigned_n = 0;
    std::size_t signed_n = 0;
    std::size_t turns = 0;
    bool empty() const { return unsigned_n == 0 && signed_n == 0 && turns == 0; }
  };
  void tidy(std::unordered_map<std::string, Count>::iterator it);

  ShareLimits limits_;
  std::mutex mu_;  // guards everything below
  std::unordered_map<std::string, Count> counts_;
  std::size_t turns_ = 0;
};

}  // namespace quorl::server
