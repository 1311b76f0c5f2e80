#pragma once
// The WebSocket links to the sync server's relay: this machine's standing link that
// receives rendezvous words, the bridges it opens for each word, and the join another
// device opens to reach a published machine. Each is a byte stream over TCP (TLS for an
// https base address) and a WebSocket upgrade, the whole set-up bounded by one limit.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "engine/core.hpp"
#include "net/duplex.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::engine::publish {

// A query pair; values may carry the account's token, so the address built from them is
// never written to a log.
struct Pair {
  std::string name;
  Secret value;
};

// "{base}{path}?{pairs, form-encoded}" opened as a WebSocket byte stream within `limit`.
// Errors: "непонятный адрес сервера" (cause), "В адресе сервера нет имени", "Не соединиться
// с сервером {host}: {reason}", "Сервер {host} не ответил за {n} с", the TLS and upgrade
// failures as they are.
boost::asio::awaitable<Result<net::DuplexPtr>> open_link(std::string base, std::string path,
                                                         std::vector<Pair> pairs,
                                                         std::chrono::milliseconds limit);

// What this machine tells the server about itself.
struct About {
  std::string name;
  std::string os;
  std::string login;
};
// The trimmed name when it is not blank, else this machine's host name without the
// ".local" the local network adds ("компьютер" when it has none); the login is $USER, else
// $USERNAME, else empty.
About about_here(std::string_view name);

struct Account {
  std::string url;
  Secret token;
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

}  // namespace quorl::engine::publish
