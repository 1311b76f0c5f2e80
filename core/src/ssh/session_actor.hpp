#pragma once
// The thread that owns one libssh session. libssh sessions are not thread-safe, so every
// call on a session (and on its channels) runs here: callers post jobs, the thread runs
// them between rounds of its event loop. Until login has finished the thread runs jobs
// with the session in blocking mode; after that it polls the session socket, a pipe
// for new jobs and the descriptors its steps watch, services the channels and sends
// keepalives.
//
// Internal to the ssh area; callers use ssh/client.hpp.
#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive

#include "ssh/terminal_events.hpp"
#include "task/limits.hpp"
#include "util/backlog.hpp"
#include "util/error.hpp"

namespace quorl::ssh {
class Client;
}

namespace quorl::ssh::detail {

class Actor;
using task::Limits;

// A job gets the actor, or null when the connection has already ended.
using Job = std::move_only_function<void(Actor*)>;

// Hands a result back to whoever waits for it (posted to the waiter's executor).
template <class R>
using Deliver = std::move_only_function<void(R)>;

using Clock = std::chrono::steady_clock;

struct ShellState;  // defined in session_actor.cpp

// What a running SSH terminal shares with its channel on the connection's thread. The
// terminal holds it; the thread reaches it only weakly. The terminal's hold on its
// connection lives here, so that when the channel ends the terminal lets go of the
// connection without waiting to be dropped itself.
struct ShellLink {
  std::atomic<bool> ended{false};
  std::mutex mu;
  std::shared_ptr<Client> client;  // none once the terminal has ended
  // Where the connection is let go: never on the connection's own thread, which cannot
  // wait for itself to end.
  boost::asio::any_io_executor executor;

  // The connection's thread: the terminal has ended.
  void end();
  std::shared_ptr<Client> get() {
    std::lock_guard lock(mu);
    return client;
  }
};

class Actor {
 public:
  // Takes over `fd` (a connected socket): it is closed exactly once, when the connection
  // ends, whatever state the session reached (libssh closes a socket handed to it in some
  // of its paths and not in others). Fails only when the system refuses a resource; `fd`
  // is closed then too.
  static Result<std::shared_ptr<Actor>> start(int fd, Limits limits);
  ~Actor();

  // Any thread.
  void post(Job job);
  // Any thread: breaks a blocking call in progress (the socket is shut down).
  void abort();
  // Any thread: ends the loop; every job still queued runs with null, every open channel is
  // finished. Joins the thread unless called from it.
  void stop();
  // Another thread, after stop(): returns once the loop has ended and everything it held
  // is delivered or let go, also when the thread was left to end on its own (stopped from
  // itself) or was stopped by someone else first.
  void wait_ended();
  // Any thread: whether set-up is over and the event loop runs, where a stop is answered at
  // once (blocking set-up steps are not).
  bool in_loop() const { return in_loop_; }

  // ---- the actor's own thread only ----
  ssh_session session() const { return session_; }
  const Limits& limits() const { return limits_; }
  bool alive() const;
  // Switches from blocking set-up to the event loop. Fails when the session is gone.
  Status enter_loop();
  std::string last_error() const;

  // Shell channels: opened with a pty and a shell; output is held until a sink is attached.
  void open_shell(std::uint16_t cols, std::uint16_t rows, Deliver<Result<std::uint64_t>> done);
  // While `backlog` is full the shell's output is left in the channel (whose window then
  // closes); shell_resume hands it on once there is room.
  void attach_shell(std::uint64_t id, std::string session_id, term::EventSink sink, std::weak_ptr<ShellLink> link,
                    std::shared_ptr<util::Backlog> backlog = nullptr);
  void shell_resume(std::uint64_t id);
  void shell_input(std::uint64_t id, std::string bytes);
  void shell_resize(std::uint64_t id, std::uint16_t cols, std::uint16_t rows);
  void shell_close(std::uint64_t id);

  // A long-lived user of the loop (an SFTP or direct-tcpip channel): `step` runs after every
  // round until it returns true, and once with `dead` when the connection ends (at once
  // when the loop is not running).
  using Step = std::move_only_function<bool(Actor&, bool dead)>;
  void add_step(Step step);

  // A descriptor a step copies to or from on this thread (the local end of a forwarded
  // connection), polled beside the session so its bytes need no other thread. `events` is
  // what the step waits for now (0: nothing); `revents` is what the latest round saw, left
  // for the step to clear. A watch is removed before its descriptor is closed.
  struct Watch {
    int fd = -1;
    short events = 0;
    short revents = 0;
  };
  void watch(Watch* w);
  void unwatch(Watch* w);
  // The session's socket still holds output the kernel did not take: copiers hold back
  // until it has gone, so a slow server does not make this side buffer without bound.
  bool output_backlogged() const;
  // A step that keeps something back until a moment: the loop's next wait ends by then.
  // Asked again each round it is still wanted (the steps' next turn forgets it).
  void wake_by(Clock::time_point t);

  // Runs one command on a channel of its own: standard output (at most `cap` bytes kept),
  // until end-of-file or close, within the exec limit.
  void exec(std::string command, std::size_t cap, Deliver<Result<std::string>> done);

 private:
  Actor(ssh_session session, int fd, int own_fd, Limits limits, int wake_fd, int wake_in);
  void run();
  // Says goodbye to the server if it still can and closes the socket; the session stays
  // (freed at the end) but is dead. Idempotent.
  void release_socket();
  void run_jobs();
  int poll_timeout_ms();
  void poll_round(int timeout_ms);
  void after_poll();
  void keepalive_tick();
  void service_pending();
  void finish_shell(ShellState& s);
  void drain_held(ShellState& s);
  // Hands on what every terminal gathered, but a flood's piece whose time is not up.
  void hand_on_output();
  void drop_everything(const std::string& why);

  struct Pending;  // an operation that must be retried until libssh stops saying "again"

  ssh_session session_ = nullptr;
  // The socket as libssh has it, and what it is, so that it is closed only while that
  // number is still this socket.
  int fd_ = -1;
  dev_t fd_dev_ = 0;
  ino_t fd_ino_ = 0;
  bool socket_released_ = false;
  Limits limits_;
  int wake_fd_ = -1;  // the wake-up pipe's end the loop polls
  int wake_in_ = -1;  // and the end posts write to
  std::thread thread_;
  std::thread::id thread_id_;

  std::mutex mu_;  // guards jobs_, stopping_, ended_ and own_fd_
  std::deque<Job> jobs_;
  bool stopping_ = false;
  bool ended_ = false;  // the loop has ended and let go of the session
  std::condition_variable ended_cv_;
  // A descriptor of the same socket that only this object closes: abort() shuts the
  // socket down through it, never through a number libssh may already have closed.
  int own_fd_ = -1;
  std::atomic<bool> aborted_{false};
  std::atomic<bool> in_loop_{false};

  // Thread-owned state.
  bool looping_ = false;
  bool dead_ = false;
  std::string drop_reason_;  // why the connection was dropped, once it is
  ssh_event event_ = nullptr;
  ssh_counter_struct counter_{};
  std::uint64_t last_in_bytes_ = 0;
  Clock::time_point last_rx_{};
  Clock::time_point last_keepalive_{};
  std::optional<Clock::time_point> wake_by_;
  unsigned unanswered_ = 0;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::unique_ptr<ShellState>> shells_;
  // Before pending_: a step still holding a watch lets go of it when it is destroyed.
  std::vector<Watch*> watches_;
  std::deque<std::unique_ptr<Pending>> pending_;
  std::vector<pollfd> pollfds_;  // the latest round's, kept to spare an allocation a round
  std::vector<Watch*> polled_;   // the watch behind each of pollfds_ after the first two
};

}  // namespace quorl::ssh::detail
