#include "save_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/system_text.hpp"

namespace quorl::desktop {

namespace {

std::unexpected<Error> failed(int err) {
  return fail("Не удалось сохранить файл: " + util::errno_text(err));
}

}  // namespace

Status save_file(const std::string& path, std::string_view content) {
  if (path.find('\0') != std::string::npos) return failed(EINVAL);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failed(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
    done += static_cast<std::size_t>(n);
  }
  // A full disk or a failing network mount may only report itself when the file is closed.
  if (::close(fd) != 0 && errno != EINTR) return failed(errno);
  return {};
}

}  // namespace quorl::desktop
