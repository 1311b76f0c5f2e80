/*
 * Keeps a channel's SFTP sessions and running transfers in two registries keyed by id. Sessions
 * are shared pointers, so one that was handed out outlives its removal here.
 */
#include "engine/files/files.hpp"

#include <utility>

#include "files/transfer.hpp"

namespace quorl::engine::files {

Part::~Part() {
  for (auto& [id, cancel] : transfers_.clear()) cancel->abandon();
}

void Part::add_session(std::string session_id, std::shared_ptr<ssh::SftpEndpoint> endpoint) {
  auto replaced = sessions_.insert(std::move(session_id), std::move(endpoint));
}

std::shared_ptr<ssh::SftpEndpoint> Part::remove_session(const std::string& session_id) {
  // An unknown id gives null, so removing a session twice does no harm.
  return sessions_.take(session_id).value_or(nullptr);
}

Result<std::shared_ptr<ssh::SftpEndpoint>> Part::session(const std::string& session_id) const {
  auto found = sessions_.get(session_id);
  if (!found) return fail("sftp-сессия закрыта");
  return *found;
}

Result<std::shared_ptr<ssh::SftpEndpoint>> Part::side_of(const TransferSide& side) const {
  // Null inside a success means this machine; a closed session is an error instead, so callers
  // must check the result before the pointer.
  if (!side.session_id) return std::shared_ptr<ssh::SftpEndpoint>();
  return session(*side.session_id);
}

void Part::add_transfer(std::string transfer_id, std::shared_ptr<::quorl::files::transfer::Cancel> cancel) {
  auto replaced = transfers_.insert(std::move(transfer_id), std::move(cancel));
}

void Part::end_transfer(const std::string& transfer_id) { auto gone = transfers_.take(transfer_id); }

bool Part::cancel_transfer(const std::string& transfer_id) {
  // The entry stays registered after the flag is raised; end_transfer takes it out.
  return transfers_.find(transfer_id, [](const auto& cancel) { cancel->cancel(); });
}

}  // namespace quorl::engine::files
