#pragma once
// Copying one file or one folder tree from one end to another, where each end is this
// machine or an SFTP session: local to remote, remote to local, remote to remote (also
// across two sessions) and local to local take the same road. The copy plans the source
// (transfer_plan.hpp), makes the destination folders, then copies the files one at a time
// with progress (transfer_progress.hpp) and stops when cancelled.
//
// Over SFTP many requests are out at once (reads ahead of the writer, writes ahead of
// their acknowledgements), so a link with a long round trip stays full.
//
// Every file is written to a fresh temporary name beside its destination and renamed into
// place only once complete, so a failed or cancelled file never leaves half of itself in
// place of an old one; the temporary file is removed on failure. A copy onto its own
// source is refused before anything is written.
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "files/transfer_progress.hpp"
#include "ssh/sftp.hpp"
#include "util/error.hpp"

namespace quorl::files::transfer {

inline constexpr const char* kCancelled = "передача отменена";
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
class Cancel {
 public:
  Cancel() : stop_(std::make_shared<ssh::sftp::Stop>()) {}
  void cancel() { stop_->raise(Error(kCancelled)); }
  bool cancelled() const { return stop_->raised(); }
  const std::shared_ptr<ssh::sftp::Stop>& stop() const { return stop_; }

 private:
  std::shared_ptr<ssh::sftp::Stop> stop_;
};

// Runs blocking work (the local disk) off the loop; the caller resumes afterwards.
using Blocking = std::function<boost::asio::awaitable<void>(std::function<void()>)>;

struct Env {
  Blocking blocking;
  ProgressSink progress;
  std::shared_ptr<Cancel> cancel;  // none: never cancelled
  Now now;                         // none: the steady clock
};

// Errors: "не найдено {}", "не читается каталог {}", "недопустимое имя {} в каталоге {}",
// "не создаётся каталог {}", "нельзя копировать {} в самого себя", "не открывается на
// чтение {}", "не открывается на запись {}" (each over its cause), the bare text of a
// failing read, write or close, and "передача отменена".
boost::asio::awaitable<Status> copy(End from, End to, std::string transfer_id, Env env);

}  // namespace quorl::files::transfer
