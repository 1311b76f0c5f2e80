#pragma once
// Files of a channel: its open SFTP sessions and its running transfers.
#include <memory>
#include <optional>
#include <string>

#include "engine/conn.hpp"
#include "engine/registry.hpp"
#include "task/task.hpp"
#include "util/error.hpp"

namespace quorl::ssh {
class SftpEndpoint;
}

namespace quorl::engine::files {

// One end of a transfer: a path on this machine (no session) or in an SFTP session.
struct TransferSide {
  std::optional<std::string> session_id;
  std::string path;
};

class Part {
 public:
  // SFTP sessions.
  void add_session(std::string session_id, std::shared_ptr<ssh::SftpEndpoint> endpoint);
  std::shared_ptr<ssh::SftpEndpoint> remove_session(const std::string& session_id);
  Result<std::shared_ptr<ssh::SftpEndpoint>> session(const std::string& session_id) const;  // "sftp-сессия закрыта"
  // Nothing (null) for this machine, else the end's SFTP session.
  Result<std::shared_ptr<ssh::SftpEndpoint>> side_of(const TransferSide& side) const;

  // Running transfers, each a task: cancelling one is letting its task go.
  void add_transfer(std::string transfer_id, task::Task transfer);
  // False when no transfer of that id runs here.
  bool cancel_transfer(const std::string& transfer_id);

 private:
  Registry<std::string, std::shared_ptr<ssh::SftpEndpoint>> sessions_;
  Registry<std::string, task::Task> transfers_;
};

inline Part& part(const Conn& conn) { return conn.part<Part>(); }

}  // namespace quorl::engine::files
