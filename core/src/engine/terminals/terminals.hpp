#pragma once
// The terminals of a channel: the local one and SSH shells. Each runs as a task that
// holds it until it ends or until the channel lets it go; the channel's part keeps the
// terminals by session id for typing into them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/channel.hpp"
#include "engine/conn.hpp"
#include "engine/registry.hpp"
#include "engine/terminals/pace.hpp"
#include "ssh/terminal_events.hpp"
#include "task/task.hpp"
#include "util/error.hpp"

namespace quorl::ssh {
class Client;
class Shell;
}  // namespace quorl::ssh

namespace quorl::terminals {
class PtySession;
}

namespace quorl::engine::terminals {

// One open terminal. Input and resize only queue a command for the terminal and never wait.
class Shell {
 public:
  virtual ~Shell() = default;
  // "оболочка уже закрыта" (local) or "сессия уже закрыта" (SSH) once the terminal has ended.
  virtual Status input(std::string bytes) = 0;
  virtual Status resize(std::uint16_t cols, std::uint16_t rows) = 0;
  // The host the shell runs on; none for the local terminal.
  virtual std::optional<std::string> host_id() const = 0;
  // The page has drawn `bytes` more of the terminal's output.
  virtual void drawn(std::uint64_t bytes) { (void)bytes; }
};

// A shell on a stored host. Dropping it closes the channel; the connection goes with its
// last holder (a remote-history request may still hold it for a moment).
class SshTerminal final : public Shell {
 public:
  explicit SshTerminal(std::unique_ptr<ssh::Shell> shell, std::shared_ptr<Pace> pace = nullptr);
  ~SshTerminal() override;
  Status input(std::string bytes) override;
  Status resize(std::uint16_t cols, std::uint16_t rows) override;
  std::optional<std::string> host_id() const override;
  void drawn(std::uint64_t bytes) override;
  // None once the shell has ended: the terminal no longer holds its connection then.
  std::shared_ptr<ssh::Client> client() const;

 private:
  std::unique_ptr<ssh::Shell> shell_;
  std::shared_ptr<Pace> pace_;
};

// The shell of the machine the core runs on. Dropping it hangs the shell up.
class LocalTerminal final : public Shell {
 public:
  explicit LocalTerminal(std::unique_ptr<quorl::terminals::PtySession> session, std::shared_ptr<Pace> pace = nullptr);
  ~LocalTerminal() override;
  Status input(std::string bytes) override;
  Status resize(std::uint16_t cols, std::uint16_t rows) override;
  std::optional<std::string> host_id() const override { return std::nullopt; }
  void drawn(std::uint64_t bytes) override;

 private:
  std::unique_ptr<quorl::terminals::PtySession> session_;
  std::shared_ptr<Pace> pace_;
};

// A terminal's reports as events of `session_id`: output as "shell.data" (base64), the end
// as "shell.exit" then "session.state" closed. `ended` is raised at the end; the output is
// counted in `pace`. Safe to call from the terminal's thread.
ssh::term::EventSink terminal_events(std::string session_id, EventSink events, task::Event::Raiser ended = {},
                                std::shared_ptr<Pace> pace = nullptr);

// The channel's terminals.
class Part {
 public:
  // One terminal counted against the connection's cap from its opening until it leaves
  // the part; letting go of it gives the place back.
  class Slot {
   public:
    Slot() = default;
    explicit Slot(std::shared_ptr<std::atomic<unsigned>> count) : count_(std::move(count)) {}
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        release();
        count_ = std::move(other.count_);
      }
      return *this;
    }
    ~Slot() { release(); }

   private:
    void release() {
      if (count_) count_->fetch_sub(1);
      count_.reset();
    }
    std::shared_ptr<std::atomic<unsigned>> count_;
  };

  // A place for one more terminal, or the refusal once `cap` are open or opening.
  Result<Slot> reserve(unsigned cap);
  // Keeps the terminal under its id; `life` is the task that holds it until it ends.
  void add(std::string session_id, std::shared_ptr<Shell> shell, task::Task life = {}, Slot slot = {});
  // Lets the terminal go (it ends with its task); an unknown id changes nothing.
  void remove(const std::string& session_id);
  Status input(const std::string& session_id, std::string bytes);  // "сессия закрыта"
  Status resize(const std::string& session_id, std::uint16_t cols, std::uint16_t rows);
  // The page drew `bytes` more of a terminal's output; a terminal that has ended (its last
  // output may be drawn after that) or an unknown id changes nothing.
  void drawn(const std::string& session_id, std::uint64_t bytes);
  Result<std::string> host(const std::string& session_id) const;  // "local" for the local one
  // The SSH connection behind a terminal: "сессия закрыта" for an unknown id,
  // "это оболочка своей машины, сервера за ней нет" for the local terminal.
  Result<std::shared_ptr<ssh::Client>> remote(const std::string& session_id) const;

 private:
  struct Open {
    std::shared_ptr<Shell> shell;
    task::Task life;
    Slot slot;
  };
  Registry<std::string, Open> open_;
  std::shared_ptr<std::atomic<unsigned>> count_ = std::make_shared<std::atomic<unsigned>>(0);
};

inline Part& part(const Conn& conn) { return conn.part<Part>(); }

}  // namespace quorl::engine::terminals
