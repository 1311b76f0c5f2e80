#pragma once
// Copying one file or one folder tree from one end to another, where each end is this
// machine or an SFTP session: local to remote, remote to local, remote to remote (also
// across two sessions) and local to local take the same road. The copy plans the source
// (transfer_plan.hpp), makes the destination folders, then copies the files with progress
// (transfer_progress.hpp) and stops when cancelled or at the first file that fails.
//
// Over SFTP many requests are out at once (reads ahead of the writer, writes ahead of
// their acknowledgements, and several files of a tree at a time where the copy made their
// folder or they land on this disk), so a link with a long round trip stays full.
//
// Every file reaches its destination as a save does (files/landing.hpp): through a fresh
// temporary name renamed into place once complete where that rename keeps the old file
// what it was (so a failed or cancelled file never leaves half of itself in place of an
// old one, and the temporary goes), else in place. A file copied on its own whose
// destination is a symbolic link writes the link's target; a file of a tree is written at
// its own name, replacing a link found there. On this disk a tree's folders and files are
// made and opened relative to folders held open without following links, so a folder
// swapped for a link while the copy runs is refused. A copy onto its own source is
// refused before anything is written.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "files/transfer_plan.hpp"
#include "files/transfer_progress.hpp"
#include "ssh/sftp.hpp"
#include "task/stop.hpp"
#include "util/error.hpp"

namespace quorl::files::transfer {

inline constexpr const char* kCancelled = "передача отменена";
// The cause under "не создаётся каталог {}" for a folder of the plan that exists at the
// destination as a symbolic link.
inline constexpr const char* kFolderIsLink = "на этом месте символическая ссылка — через неё не копируется";
// Bytes read from a local file per step, and between two looks at the cancel flag.
inline constexpr std::size_t kChunk = 131'072;

// One end: this machine (no endpoint) or an open SFTP session, and the full path of the
// item itself (for a folder, the folder to make, not its parent).
struct End {
  std::shared_ptr<ssh::SftpEndpoint> remote;
  std::string path;
};

// The cancel flag of one transfer, shared by whoever may cancel it and the copy. Raising
// it also ends at once whatever the copy waits for from a server.
//
// A transfer first plans, then copies. Whoever started it may let go of it while it plans
// (the page that asked is gone): the planning then ends, as nobody will see its outcome;
// a transfer that copies already runs to its end.
class Cancel {
 public:
  Cancel() : stop_(std::make_shared<task::Stop>()) {}
  void cancel() { stop_->raise(Error(kCancelled)); }
  bool cancelled() const { return stop_->raised(); }
  const std::shared_ptr<task::Stop>& stop() const { return stop_; }

  // Cancels only a transfer that has not begun to copy.
  void abandon() {
    auto phase = Phase::Planning;
    if (phase_.compare_exchange_strong(phase, Phase::Abandoned)) cancel();
  }
  // The plan is made: false when the transfer was abandoned meanwhile.
  bool begin_copying() {
    auto phase = Phase::Planning;
    return phase_.compare_exchange_strong(phase, Phase::Copying);
  }

 private:
  enum class Phase : std::uint8_t { Planning, Copying, Abandoned };
  std::shared_ptr<task::Stop> stop_;
  std::atomic<Phase> phase_{Phase::Planning};
};

// Runs blocking work (the local disk) off the loop; the caller resumes afterwards.
using Blocking = std::function<boost::asio::awaitable<void>(std::function<void()>)>;

struct Env {
  Blocking blocking;
  ProgressSink progress;
  std::shared_ptr<Cancel> cancel;  // none: never cancelled
  Now now;                         // none: the steady clock
  PlanLimits limits;
};

// Errors: "не найдено {}", "не читается каталог {}", "недопустимое имя {} в каталоге {}",
// "не создаётся каталог {}", "нельзя копировать {} в самого себя", "не открывается на
// чтение {}", "не открывается на запись {}" (each over its cause), the bare text of a
// failing read, write or close, the plan's bounds (transfer_plan.hpp) and "передача
// отменена". Where an old file was opened for the write, "не записывается {}" over what
// the failure left (landing::text_of) over the cause; a cancel
// that cut a file written in place short is told that way too.
boost::asio::awaitable<Status> copy(End from, End to, std::string transfer_id, Env env);

}  // namespace quorl::files::transfer
