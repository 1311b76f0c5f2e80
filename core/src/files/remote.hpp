#pragma once
// The file pane of a remote host: the SFTP twins of the local operations, with the same
// entries, order, limits and messages. Remote paths are bytes with "/" separators and go
// to the server exactly as received; only `list` canonicalises. Names and paths that come
// back (listings, the home folder) are text by name_text, as on this machine.
//
// Each failure is our message (naming the path) over the SFTP session's own text.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "files/entries.hpp"
#include "records/model.hpp"
#include "ssh/sftp.hpp"
#include "util/error.hpp"

namespace quorl::files::remote {

using ssh::sftp::SessionPtr;

// The server's canonical form of ".": "не удалось определить домашний каталог".
boost::asio::awaitable<Result<std::string>> home(SessionPtr session);
// The canonical path (or the path as given when the server has none), its entries sorted:
// "не читается каталог {}".
boost::asio::awaitable<Result<model::Listing>> list(SessionPtr session, std::string path);
// Whether the folder can be read; never fails.
boost::asio::awaitable<bool> is_listable(SessionPtr session, std::string path);
// The paths that are listable, in the given order, tested one after another.
boost::asio::awaitable<std::vector<std::string>> probe(SessionPtr session, std::vector<std::string> paths);

// Regular files only ("не обычный файл {}" when the server says otherwise), refused
// before any read when the size it reports is over the limit, and never read past the
// limit plus one byte whatever it reports: "не найдено {}", the size text,
// "не открывается на чтение {}", "не читается {}", for texts "это не текстовый файл".
boost::asio::awaitable<Result<std::string>> read_text(SessionPtr session, std::string path);
boost::asio::awaitable<Result<std::string>> read_image(SessionPtr session, std::string path);

// An open remote file. Dropping it unclosed asks the server to close it and forgets the
// answer; `close` waits for the answer and reports a refusal.
class RemoteFile {
 public:
  RemoteFile(SessionPtr session, std::string handle, std::string path);
  RemoteFile(RemoteFile&& other) noexcept;
  RemoteFile& operator=(RemoteFile&&) = delete;
  ~RemoteFile();

  ssh::sftp::Session& session() const { return *session_; }
  const std::string& handle() const { return handle_; }
  const std::string& path() const { return path_; }
  boost::asio::awaitable<Status> close();

 private:
  SessionPtr session_;
  std::string handle_;
  std::string path_;
  bool open_ = true;
};

// "не открывается на чтение {}"; read flag only.
boost::asio::awaitable<Result<RemoteFile>> open_read(SessionPtr session, std::string path);
// "не открывается на запись {}"; write, create and truncate, the server's default mode.
boost::asio::awaitable<Result<RemoteFile>> open_write(SessionPtr session, std::string path);

// Changes the content and nothing else (files/landing.hpp): through a temporary (created
// exclusively and private, given the old owner and group, and the old mode once the
// content is in) renamed into place where that keeps the file what it was — by
// posix-rename@openssh.com where offered, else by a version 3 rename, and where that
// refuses an existing target, by moving the old file aside first and back should the
// second rename fail — else in place; a symbolic link writes its target. "не записывается {}" (over "файл не изменён" or "файл записан не полностью —
// прежнее содержимое потеряно" when there was a file); "не обычный файл {}" when the
// target exists and is no regular file.
boost::asio::awaitable<Status> write_file(SessionPtr session, std::string path, std::string text);
// Only the permission bits (mode & 0o7777) are sent: "не меняются права у {}".
boost::asio::awaitable<Status> chmod(SessionPtr session, std::string path, std::uint32_t mode);
// One level; an existing path fails at the server: "не создаётся каталог {}".
boost::asio::awaitable<Status> mkdir(SessionPtr session, std::string path);
// "уже существует" when anything is there (a dangling link included); otherwise an
// exclusive create, so an existing file is never truncated: "не открывается на запись {}",
// "не создаётся {}" when the close is refused.
boost::asio::awaitable<Status> touch(SessionPtr session, std::string path);
// "не переименовывается {}" with `from`; the server decides about an existing target.
boost::asio::awaitable<Status> rename(SessionPtr session, std::string from, std::string to);
// lstat first ("не найдено {}"). Not a folder: "не удаляется {}". A folder without
// `recursive`: "не удаляется каталог {}". With it: breadth first, each file as its folder
// is read ("не читается каталог {}", "не удаляется {}" naming the entry), then the folders
// deepest-found first ("не удаляется каталог {}"). The first failure ends it.
boost::asio::awaitable<Status> remove(SessionPtr session, std::string path, bool recursive);

}  // namespace quorl::files::remote
