#pragma once
// The two kinds of terminal a channel keeps in its shell map, and the turning of a
// terminal's reports into the events the page listens to.
#include <memory>
#include <optional>
#include <string>

#include "engine/channel.hpp"
#include "engine/conn.hpp"
#include "ssh/pty.hpp"
#include "ssh/shell.hpp"
#include "ssh/terminal_events.hpp"

namespace quorl::engine {

// A terminal's reports as events of `session_id`: output as "shell.data" (base64), the end
// as "shell.exit" then "session.state" closed. Safe to call from the terminal's thread.
term::EventSink terminal_events(std::string session_id, EventSink events);

// A shell on a stored host. Dropping it closes the channel; the connection goes with its
// last holder (a remote-history request may still hold it for a moment).
class SshTerminal final : public Shell {
 public:
  explicit SshTerminal(std::unique_ptr<ssh::Shell> shell) : shell_(std::move(shell)) {}
  Status input(std::string bytes) override { return shell_->input(std::move(bytes)); }
  Status resize(std::uint16_t cols, std::uint16_t rows) override { return shell_->resize(cols, rows); }
  std::optional<std::string> host_id() const override { return shell_->host_id(); }
  // None once the shell has ended: the terminal no longer holds its connection then.
  ssh::ClientHandle client() const { return shell_->client(); }

 private:
  std::unique_ptr<ssh::Shell> shell_;
};

// The shell of the machine the core runs on. Dropping it hangs the shell up.
class LocalTerminal final : public Shell {
 public:
  explicit LocalTerminal(std::unique_ptr<pty::PtySession> session) : session_(std::move(session)) {}
  Status input(std::string bytes) override { return session_->input(std::move(bytes)); }
  Status resize(std::uint16_t cols, std::uint16_t rows) override { return session_->resize(cols, rows); }
  std::optional<std::string> host_id() const override { return std::nullopt; }

 private:
  std::unique_ptr<pty::PtySession> session_;
};

}  // namespace quorl::engine
