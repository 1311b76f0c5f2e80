#pragma once
// Parameters of the SFTP methods (remote paths inside an open session), of the local
// file methods (paths on the machine where the core runs) and of the transfers between
// the two. Paths are plain texts here; what a path may be is the methods' concern.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "records/reader.hpp"
#include "util/secret.hpp"

namespace quorl::engine::files {

// sftp.open: username and password together are a one-off login.
struct HostParam {
  std::string hostId;
  std::optional<std::string> username;
  std::optional<Secret> password;
  friend bool operator==(const HostParam&, const HostParam&) = default;
};

// sftp.list, sftp.mkdir, sftp.readFile, sftp.readImage, sftp.touch
struct PathParam {
  std::string sessionId;
  std::string path;
  friend bool operator==(const PathParam&, const PathParam&) = default;
};

struct ChmodParam {
  std::string sessionId;
  std::string path;
  std::uint32_t mode = 0;  // the permission bits as a number (493 for 755)
  friend bool operator==(const ChmodParam&, const ChmodParam&) = default;
};

struct ProbeParam {
  std::string sessionId;
  std::vector<std::string> paths;
  friend bool operator==(const ProbeParam&, const ProbeParam&) = default;
};

// `recursive` has no default: a removal without it is refused before anything is touched.
struct RemoveParam {
  std::string sessionId;
  std::string path;
  bool recursive = false;
  friend bool operator==(const RemoveParam&, const RemoveParam&) = default;
};

struct RenameParam {
  std::string sessionId;
  std::string from;
  std::string to;
  friend bool operator==(const RenameParam&, const RenameParam&) = default;
};

struct WriteFileParam {
  std::string sessionId;
  std::string path;
  std::string text;
  friend bool operator==(const WriteFileParam&, const WriteFileParam&) = default;
};

// local.list, local.mkdir, local.readFile, local.readImage, local.touch
struct LocalPath {
  std::string path;
  friend bool operator==(const LocalPath&, const LocalPath&) = default;
};

struct LocalRemove {
  std::string path;
  bool recursive = false;
  friend bool operator==(const LocalRemove&, const LocalRemove&) = default;
};

struct LocalRename {
  std::string from;
  std::string to;
  friend bool operator==(const LocalRename&, const LocalRename&) = default;
};

struct LocalWriteFile {
  std::string path;
  std::string text;
  friend bool operator==(const LocalWriteFile&, const LocalWriteFile&) = default;
};

// One end of a copy: without sessionId a path on the machine where the core runs, with
// it a path inside that open SFTP session of the same connection. transfer.exists.
struct TransferEnd {
  std::optional<std::string> sessionId;
  std::string path;
  friend bool operator==(const TransferEnd&, const TransferEnd&) = default;
};

// transfer.start; each end may come as an object or an array.
struct TransferParams {
  TransferEnd from;
  TransferEnd to;
  friend bool operator==(const TransferParams&, const TransferParams&) = default;
};

// transfer.cancel
struct TransferId {
  std::string transferId;
  friend bool operator==(const TransferId&, const TransferId&) = default;
};

const records::RecordSpec<HostParam>& record_spec(std::type_identity<HostParam>);
const records::RecordSpec<PathParam>& record_spec(std::type_identity<PathParam>);
const records::RecordSpec<ChmodParam>& record_spec(std::type_identity<ChmodParam>);
const records::RecordSpec<ProbeParam>& record_spec(std::type_identity<ProbeParam>);
const records::RecordSpec<RemoveParam>& record_spec(std::type_identity<RemoveParam>);
const records::RecordSpec<RenameParam>& record_spec(std::type_identity<RenameParam>);
const records::RecordSpec<WriteFileParam>& record_spec(std::type_identity<WriteFileParam>);
const records::RecordSpec<LocalPath>& record_spec(std::type_identity<LocalPath>);
const records::RecordSpec<LocalRemove>& record_spec(std::type_identity<LocalRemove>);
const records::RecordSpec<LocalRename>& record_spec(std::type_identity<LocalRename>);
const records::RecordSpec<LocalWriteFile>& record_spec(std::type_identity<LocalWriteFile>);
const records::RecordSpec<TransferEnd>& record_spec(std::type_identity<TransferEnd>);
const records::RecordSpec<TransferParams>& record_spec(std::type_identity<TransferParams>);
const records::RecordSpec<TransferId>& record_spec(std::type_identity<TransferId>);

}  // namespace quorl::engine::files
