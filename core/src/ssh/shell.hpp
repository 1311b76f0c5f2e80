#pragma once
// SSH terminals: a session channel with a pseudo-terminal ("xterm-256color", the page's
// size, no modes) and a shell, run until the channel closes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "ssh/client.hpp"
#include "ssh/terminal_events.hpp"
#include "util/backlog.hpp"

namespace quorl::ssh {

namespace detail {
struct ShellLink;
}

// An open shell channel not yet handed to a terminal. Dropping it closes the channel.
class ShellChannel {
 public:
  ShellChannel() = default;
  ShellChannel(ClientHandle client, std::uint64_t id, boost::asio::any_io_executor executor)
      : client_(std::move(client)), id_(id), executor_(std::move(executor)) {}
  ShellChannel(ShellChannel&& other) noexcept
      : client_(std::move(other.client_)), id_(std::exchange(other.id_, 0)), executor_(std::move(other.executor_)) {}
  ShellChannel& operator=(ShellChannel&&) = delete;
  ~ShellChannel();

 private:
  friend std::unique_ptr<class Shell> spawn(std::string, std::string, ClientHandle, ShellChannel, term::EventSink,
                                            std::shared_ptr<util::Backlog>);
  ClientHandle client_;
  std::uint64_t id_ = 0;
  boost::asio::any_io_executor executor_;  // the opener's, where the terminal lets go of its connection
};

// Opens the channel and sends the pty and shell requests (their answers are not examined).
// The error is the SSH library's text. The terminal started on the channel lets go of its
// connection on the executor this runs on.
boost::asio::awaitable<Result<ShellChannel>> open_shell(ClientHandle client, std::uint16_t cols, std::uint16_t rows);

// A running SSH terminal. Output, the exit status and the end reach the sink given to
// `spawn`; the terminal ends when the server closes the channel, when the connection dies,
// when an input write fails, or when this object is dropped (the channel is then closed
// and the terminal reports an Exit, with a code only if one had arrived, and Closed).
// Once ended it no longer holds its connection, so a connection held by nothing else
// closes with its terminal's end even while this object stays.
class Shell {
 public:
  Shell(std::string host_id, std::shared_ptr<detail::ShellLink> link, std::uint64_t id);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Queue input (written in pieces of at most 8,192 bytes, in call order) or a window
  // change; never wait. Once the terminal has ended: "сессия уже закрыта".
  Status input(std::string bytes);
  Status resize(std::uint16_t cols, std::uint16_t rows);

  const std::string& host_id() const { return host_id_; }
  // The connection the terminal runs on (remote history runs its command on it); none
  // once the terminal has ended.
  ClientHandle client() const;
  bool ended() const;

 private:
  std::string host_id_;
  std::shared_ptr<detail::ShellLink> link_;
  std::uint64_t id_;
};

// Starts the terminal: logs "оболочка ssh открыта", forwards output as it arrives. Never
// fails and never waits. While `backlog` is full the channel's output is left unread, so
// its window closes and the server holds back; reading goes on when there is room.
std::unique_ptr<Shell> spawn(std::string session_id, std::string host_id, ClientHandle client, ShellChannel channel,
                             term::EventSink events, std::shared_ptr<util::Backlog> backlog = nullptr);

}  // namespace quorl::ssh
