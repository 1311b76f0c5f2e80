#pragma once
// Files of a channel: its open SFTP sessions and its running transfers.
#include <memory>
#include <optional>
#include <string>

#include "engine/conn.hpp"
#include "engine/registry.hpp"
#include "util/error.hpp"

namespace quorl::ssh {
class SftpEndpoint;
}
namespace quorl::files::transfer {
class Cancel;
}

namespace quorl::engine::files {

// One end of a transfer: a path on this machine (no session) or in an SFTP session.
struct TransferSide {
  std::optional<std::string> session_id;
  std::string path;
};

class Part {
 public:
  Part() = default;
  // The channel is gone: transfers that still plan are abandoned (Cancel::abandon).
  ~Part();
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  // SFTP sessions.
  void add_session(std::string session_id, std::shared_ptr<ssh::SftpEndpoint> endpoint);
  std::shared_ptr<ssh::SftpEndpoint> remove_session(const std::string& session_id);
  Result<std::shared_ptr<ssh::SftpEndpoint>> session(const std::string& session_id) const;  // "sftp-сессия закрыта"
  // Nothing (null) for this machine, else the end's SFTP session.
  Result<std::shared_ptr<ssh::SftpEndpoint>> side_of(const TransferSide& side) const;

  // Running transfers by id, each with its cancel flag. A transfer's task holds its ends
  // itself, so once it copies it runs on when the channel goes; it takes its entry out
  // just before it sends its last event.
  void add_transfer(std::string transfer_id, std::shared_ptr<::quorl::files::transfer::Cancel> cancel);
  void end_transfer(const std::string& transfer_id);
  // Raises the flag; false when no transfer of that id runs here.
  bool cancel_transfer(const std::string& transfer_id);

 private:
  Registry<std::string, std::shared_ptr<ssh::SftpEndpoint>> sessions_;
  Registry<std::string, std::shared_ptr<::quorl::files::transfer::Cancel>> transfers_;
};

inline Part& part(const Conn& conn) { return conn.part<Part>(); }

}  // namespace quorl::engine::files
