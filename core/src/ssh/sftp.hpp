#pragma once
// SFTP sessions on an SSH connection. The channel lives on the connection's own thread
// and never blocks it: the thread only moves whole packets between the channel and the
// requests waiting for them, in between its rounds for terminals and keepalives. The
// protocol itself (requests, replies, pipelining) runs in the caller's coroutines.
//
// Errors of the requests here are the bare texts of the fault (a status of the server,
// the end of the channel); the file operations put their own message in front.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ssh/client.hpp"
#include "ssh/sftp_wire.hpp"
#include "task/stop.hpp"
#include "util/error.hpp"

namespace quorl::ssh::sftp {

class Session;
using SessionPtr = std::shared_ptr<Session>;

// Buffers given back once their bytes are on their way, to be filled again. A large upload
// then reads each piece into memory that is already mapped and likely still in cache,
// instead of faulting in fresh pages for every piece and handing them back to the system
// (which cost its readers about a quarter of their time). Keeps at most `keep` buffers; any
// thread.
//
//   auto shelf = std::make_shared<Shelf>(16);
//   std::string buf = shelf->take();   // empty, with the capacity it had before
//   session.send_from(kWrite, std::move(buf), at, shelf);  // comes back once written
class Shelf {
 public:
  explicit Shelf(std::size_t keep) : keep_(keep) {}
  std::string take();
  void give(std::string buffer);

 private:
  const std::size_t keep_;
  std::mutex mu_;
  std::vector<std::string> free_;  // guarded by mu_
};

// One request on its way: sent at once, its reply awaited later (or never), so that
// several requests can be out together.
class InFlight {
 public:
  struct State;
  InFlight() = default;
  explicit InFlight(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Exactly once.
  boost::asio::awaitable<Result<Reply>> reply();
  // The same, ended early by `stop` (none: like reply()): once it is raised, now or
  // later, the wait ends at once with its reason. The request itself stays out; its late
  // answer is dropped. This is how a transfer is cancelled while a server does not answer.
  boost::asio::awaitable<Result<Reply>> reply(std::shared_ptr<task::Stop> stop);

 private:
  std::shared_ptr<State> state_;
};

class Session {
 public:
  // Opens a session channel, starts the "sftp" subsystem and exchanges versions (and the
  // server's limits when it offers them). Errors: the SSH client's own text when the
  // channel does not open; "сервер не поддерживает подсистему sftp"; "не удалось начать
  // sftp-сессию" over the cause.
  static boost::asio::awaitable<Result<SessionPtr>> open(ClientHandle client);

  struct Pipe;  // the thread's side
  Session(ClientHandle client, std::shared_ptr<Pipe> pipe, Hello hello);
  // Closes the channel; the connection goes when its last holder does.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const ClientHandle& client() const { return client_; }
  bool has_extension(std::string_view name) const;
  // Bytes asked for by one read request / carried by one write request.
  std::uint32_t read_chunk() const { return read_chunk_; }
  std::uint32_t write_chunk() const { return write_chunk_; }

  // A request of `type` whose body (after the request id) is `body`. Requests go out in
  // the order of these calls.
  InFlight send(std::uint8_t type, std::string body);
  // The same with the body in `buffer` from `from` on (a write whose data was read into
  // place behind room for the request's fields, which are then sent without a copy); a
  // large one goes back to `shelf` (when given) once the channel has taken it.
  InFlight send_from(std::uint8_t type, std::string buffer, std::size_t from, std::shared_ptr<Shelf> shelf = nullptr);
  boost::asio::awaitable<Result<Reply>> call(std::uint8_t type, std::string body);

  boost::asio::awaitable<Result<std::string>> realpath(std::string path);
  boost::asio::awaitable<Result<Attrs>> stat(std::string path);   // follows links
  boost::asio::awaitable<Result<Attrs>> lstat(std::string path);  // does not
  boost::asio::awaitable<Result<Attrs>> fstat(std::string handle);
  boost::asio::awaitable<Result<std::string>> open_file(std::string path, std::uint32_t flags, Attrs attrs = {});
  // The server's answer counts: a close it refuses is an error.
  boost::asio::awaitable<Status> close(std::string handle);
  // Opens the folder, reads it to the end and closes it (checked).
  boost::asio::awaitable<Result<std::vector<NameEntry>>> read_dir(std::string path);
  boost::asio::awaitable<Status> setstat(std::string path, Attrs attrs);
  boost::asio::awaitable<Status> fsetstat(std::string handle, Attrs attrs);
  boost::asio::awaitable<Status> mkdir(std::string path, Attrs attrs = {});
  boost::asio::awaitable<Status> rmdir(std::string path);
  boost::asio::awaitable<Status> remove(std::string path);
  // Version 3 rename: the server decides about an existing target (OpenSSH refuses).
  boost::asio::awaitable<Status> rename(std::string from, std::string to);
  // posix-rename@openssh.com, which replaces an existing target in one step; and
  // fsync@openssh.com. Each only when the server offers it.
  boost::asio::awaitable<Status> posix_rename(std::string from, std::string to);
  boost::asio::awaitable<Status> fsync(std::string handle);

  // The file from offset 0 on, read with several requests out at once, up to its end but
  // never past `cap` bytes: a longer file gives exactly `cap` bytes.
  boost::asio::awaitable<Result<std::string>> read_upto(std::string handle, std::uint64_t cap);
  // All of `data` from `offset` on, several requests out at once; every one must succeed.
  boost::asio::awaitable<Status> write_all(std::string handle, std::uint64_t offset, std::string data);

  // Asks the server to close a handle and forgets the answer (for handles whose holder
  // went away without closing them).
  void close_later(std::string handle);

 private:
  ClientHandle client_;
  std::shared_ptr<Pipe> pipe_;
  Hello hello_;
  std::uint32_t read_chunk_ = 32 * 1024;
  std::uint32_t write_chunk_ = 32 * 1024;
};

}  // namespace quorl::ssh::sftp

namespace quorl::ssh {

// One open SFTP session of a front-end channel: the session and the SSH connection under
// it. Shared by the file methods and the transfers that use it; the session and the
// connection end when the last holder lets go.
class SftpEndpoint {
 public:
  explicit SftpEndpoint(sftp::SessionPtr session) : session_(std::move(session)) {}
  sftp::Session& session() const { return *session_; }
  const sftp::SessionPtr& shared_session() const { return session_; }
  const ClientHandle& client() const { return session_->client(); }

 private:
  sftp::SessionPtr session_;
};

}  // namespace quorl::ssh
