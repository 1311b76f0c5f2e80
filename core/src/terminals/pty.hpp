#pragma once
// The local terminal: the user's shell as a login shell in a pseudo-terminal, its output
// read on an executor the caller names, one thread keeping it (ending the shell) and one
// writing input and applying window sizes.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "ssh/terminal_events.hpp"
#include "util/backlog.hpp"
#include "util/error.hpp"

namespace quorl::terminals {

struct Shared;  // what the two threads and the session share

class PtySession {
 public:
  explicit PtySession(std::shared_ptr<Shared> shared);
  // Ends the terminal for sure, without waiting for it: its thread closes the master side
  // (hanging the terminal up) and sends SIGHUP to the shell's process group; whatever still
  // runs in the shell's session after a short grace is killed, then the shell is reaped and
  // the end reported. No process id is signalled once the shell has been reaped. Both
  // threads end.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Queue input or a window size for the writer thread; never wait. Once the shell has
  // exited or a write failed: "оболочка уже закрыта".
  Status input(std::string bytes);
  Status resize(std::uint16_t cols, std::uint16_t rows);

 private:
  std::shared_ptr<Shared> shared_;
};

// Which shell runs: SHELL when it names an executable file, else the account's shell when
// executable, else "/bin/sh".
std::string default_shell();

// Opens the terminal of cols x rows, starts the shell (argument zero "-" and its base name,
// TERM=xterm-256color, SHELL=the program, in the home folder) and the two threads. Output
// is read on `reader` (best the thread that types into the terminal: a key's echo then
// wakes no other thread) and goes to `events` as it comes when the program writes slowly, and
// in pieces of what the terminal holds at once, up to 65,536 bytes, in a flood; the end is
// Exit (the exit status, 1 when a signal ended the shell, none when waiting failed) then
// Closed, from the keeping thread once the reading has stopped. While `backlog` is full
// the terminal is not read (the program writing to it blocks once the kernel's buffer is
// full), so a page that reads slowly holds back the program, not core memory. The
// terminal is closed only after the reading has let go of it: a loop that stops holds the
// end back until the loop is destroyed.
Result<std::unique_ptr<PtySession>> open(std::string session_id, std::uint16_t cols, std::uint16_t rows,
                                         boost::asio::any_io_executor reader, ssh::term::EventSink events,
                                         std::shared_ptr<util::Backlog> backlog = nullptr);

}  // namespace quorl::terminals
