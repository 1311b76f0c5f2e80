#pragma once
// The SFTP requests of a transfer, each ended at once when the transfer's stop is raised
// (a cancel while the server does not answer). Errors are the session's bare texts; the
// transfer puts its own message in front.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ssh/sftp.hpp"
#include "task/stop.hpp"
#include "util/error.hpp"

namespace quorl::files::transfer::sftp {

using ssh::sftp::Attrs;
using ssh::sftp::NameEntry;
using ssh::sftp::Session;
using StopPtr = std::shared_ptr<task::Stop>;

boost::asio::awaitable<Result<Attrs>> stat(Session& s, std::string path, StopPtr stop);
boost::asio::awaitable<Result<Attrs>> lstat(Session& s, std::string path, StopPtr stop);
boost::asio::awaitable<Result<std::string>> realpath(Session& s, std::string path, StopPtr stop);
// What a symbolic link holds, as the server gives it.
boost::asio::awaitable<Result<std::string>> readlink(Session& s, std::string path, StopPtr stop);
// The whole folder: opened, read to its end and closed.
boost::asio::awaitable<Result<std::vector<NameEntry>>> read_dir(Session& s, std::string path, StopPtr stop);
// The folder page by page as the server sends it: `page` may take the entries and says
// whether to read on; the folder is closed either way. Only the server's errors fail.
boost::asio::awaitable<Status> read_dir_pages(Session& s, std::string path,
                                              std::function<bool(std::vector<NameEntry>&)> page, StopPtr stop);
boost::asio::awaitable<Result<std::string>> open(Session& s, std::string path, std::uint32_t flags, Attrs attrs,
                                                 StopPtr stop);
boost::asio::awaitable<Status> close(Session& s, std::string handle, StopPtr stop);
boost::asio::awaitable<Status> mkdir(Session& s, std::string path, StopPtr stop);
boost::asio::awaitable<Status> remove(Session& s, std::string path, StopPtr stop);
boost::asio::awaitable<Status> fsetstat(Session& s, std::string handle, Attrs attrs, StopPtr stop);
// `temp` takes the place of `target` (posix-rename where offered, else a version 3 rename;
// a server that refuses an existing target has the old file removed first).
boost::asio::awaitable<Status> replace(Session& s, std::string temp, std::string target, StopPtr stop);

// Tidying after a failure: the handle is closed (when not empty) and the file removed,
// waiting at most `patience` for the server, whose answers are not looked at.
boost::asio::awaitable<void> discard(Session& s, std::string handle, std::string path, std::chrono::milliseconds patience);

}  // namespace quorl::files::transfer::sftp
