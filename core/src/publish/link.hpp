#pragma once
// The WebSocket links to the sync server's relay: this machine's standing link that
// receives rendezvous words, the bridges it opens for each word, and the join another
// device opens to reach a published machine. Each is a byte stream over TCP (TLS for an
// https base address) and a WebSocket upgrade, the whole set-up bounded by one limit.
// Which publication runs for the process is the engine's (engine/publish).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "net/duplex.hpp"
#include "task/limits.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace quorl::task {
class Group;
}

namespace quorl::publish {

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

// What a publication needs; copied into its task.
struct Setup {
  std::string base;
  Secret token;
  std::string device_id;
  About about;
  std::uint16_t ssh_port = 22;
  task::Limits limits;
  // Where its bridges run: the core's, not the publication's, so stopping the publication
  // leaves them to finish; a word that comes once the core is gone gets none.
  std::weak_ptr<task::Group> bridges;
};

// The standing link of a publication, reopened after every end until its task is stopped;
// `online` says whether it stands. Each rendezvous word gets a bridge to this machine's
// SSH server in `setup.bridges`.
boost::asio::awaitable<void> stand(Setup setup, std::shared_ptr<std::atomic<bool>> online);

}  // namespace quorl::publish
