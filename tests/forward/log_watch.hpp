#pragma once
// The process's log sent to a file of the test's own and read back through a descriptor
// opened beforehand, so that a test can wait for what the code under test logged even
// while the process has no descriptor to spare. The log goes back to standard output when
// the watch goes.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "fixtures/temp_dir.hpp"
#include "util/log.hpp"

namespace quorl::testing {

class LogWatch {
 public:
  LogWatch() : dir_(std::in_place, "quorl-log-watch") {
    log::init(dir_->path());
    fd_ = ::open((dir_->path() / std::string(log::kLogFileName)).c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~LogWatch() {
    if (fd_ >= 0) ::close(fd_);
    const auto gone = dir_->path();
    dir_.reset();
    log::init(gone);  // no such folder any more: the log goes to standard output
  }
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // Whether `text` was logged since the watch began; waits for it up to `limit`, opening
  // no descriptor meanwhile.
  bool saw(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (logged().find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  std::string logged() const {
    std::string all;
    char buf[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n <= 0) return all;
      all.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }

  std::optional<fixtures::TempDir> dir_;
  int fd_ = -1;
};

}  // namespace quorl::testing
