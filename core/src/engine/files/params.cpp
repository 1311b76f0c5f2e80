/*
 * Maps the keys of each file and transfer method's parameters to the fields of its struct. Each
 * overload of record_spec is picked by the type_identity tag, which carries no data, so generic
 * code can ask for the table of a record knowing just its type. A table states which keys must be
 * present and which may be missing; what the values mean is left to the methods that receive the
 * filled record.
 */
#include "engine/files/params.hpp"

namespace quorl::engine::files {

using records::optional;
using records::RecordSpec;
using records::required;

// Both login fields may be missing, and sftp_open makes a one-off login only when both came; a
// username alone is read and then has no effect on the dial.
const RecordSpec<HostParam>& record_spec(std::type_identity<HostParam>) {
  // Static, because the function returns a reference: the table is built on the first call, once
  // even if threads arrive together, and stays valid after the return. The same holds for the
  // tables below.
  static const RecordSpec<HostParam> spec{"HostParam",
                                          {
                                              required("hostId", &HostParam::hostId),
                                              optional("username", &HostParam::username),
                                              optional("password", &HostParam::password),
                                          }};
  return spec;
}

// Shared by the sftp methods that need just a session and one path, so a key added here changes
// the parameters of them all.
const RecordSpec<PathParam>& record_spec(std::type_identity<PathParam>) {
  static const RecordSpec<PathParam> spec{"PathParam",
                                          {
                                              required("sessionId", &PathParam::sessionId),
                                              required("path", &PathParam::path),
                                          }};
  return spec;
}

// The mode travels as a plain number, not as octal digits: 0644 is sent as 420 (6*64 + 4*8 + 4).
const RecordSpec<ChmodParam>& record_spec(std::type_identity<ChmodParam>) {
  static const RecordSpec<ChmodParam> spec{"ChmodParam",
                                           {
                                               required("sessionId", &ChmodParam::sessionId),
                                               required("path", &ChmodParam::path),
                                               required("mode", &ChmodParam::mode),
                                           }};
  return spec;
}

// The length of the list is not limited here; sftp_probe cuts it, so of 30 paths the last 6 are
// dropped without an error.
const RecordSpec<ProbeParam>& record_spec(std::type_identity<ProbeParam>) {
  static const RecordSpec<ProbeParam> spec{"ProbeParam",
                                           {
                                               required("sessionId", &ProbeParam::sessionId),
                                               required("paths", &ProbeParam::paths),
                                           }};
  return spec;
}

// The field's initial false never stands in for a missing key, since recursive is required.
const RecordSpec<RemoveParam>& record_spec(std::type_identity<RemoveParam>) {
  static const RecordSpec<RemoveParam> spec{"RemoveParam",
                                            {
                                                required("sessionId", &RemoveParam::sessionId),
                                                required("path", &RemoveParam::path),
                                                required("recursive", &RemoveParam::recursive),
                                            }};
  return spec;
}

// Here from and to are plain paths inside one session, unlike the keys of the same name in
// TransferParams, which hold whole records.
const RecordSpec<RenameParam>& record_spec(std::type_identity<RenameParam>) {
  static const RecordSpec<RenameParam> spec{"RenameParam",
                                            {
                                                required("sessionId", &RenameParam::sessionId),
                                                required("from", &RenameParam::from),
                                                required("to", &RenameParam::to),
                                            }};
  return spec;
}

// sftp_write_file moves text out of the record, so the record's text is not to be read after that
// call.
const RecordSpec<WriteFileParam>& record_spec(std::type_identity<WriteFileParam>) {
  static const RecordSpec<WriteFileParam> spec{"WriteFileParam",
                                               {
                                                   required("sessionId", &WriteFileParam::sessionId),
                                                   required("path", &WriteFileParam::path),
                                                   required("text", &WriteFileParam::text),
                                               }};
  return spec;
}

// The local records carry no sessionId: their methods are gated on where the core runs instead.
const RecordSpec<LocalPath>& record_spec(std::type_identity<LocalPath>) {
  static const RecordSpec<LocalPath> spec{"LocalPath", {required("path", &LocalPath::path)}};
  return spec;
}

// As with the remote removal, the caller has to say whether it is recursive.
const RecordSpec<LocalRemove>& record_spec(std::type_identity<LocalRemove>) {
  static const RecordSpec<LocalRemove> spec{"LocalRemove",
                                            {
                                                required("path", &LocalRemove::path),
                                                required("recursive", &LocalRemove::recursive),
                                            }};
  return spec;
}

const RecordSpec<LocalRename>& record_spec(std::type_identity<LocalRename>) {
  static const RecordSpec<LocalRename> spec{"LocalRename",
                                            {
                                                required("from", &LocalRename::from),
                                                required("to", &LocalRename::to),
                                            }};
  return spec;
}

const RecordSpec<LocalWriteFile>& record_spec(std::type_identity<LocalWriteFile>) {
  static const RecordSpec<LocalWriteFile> spec{"LocalWriteFile",
                                               {
                                                   required("path", &LocalWriteFile::path),
                                                   required("text", &LocalWriteFile::text),
                                               }};
  return spec;
}

// A missing sessionId is meaningful: it selects the core's own machine, so it has to stay
// optional. The handlers then test for a local core themselves, as their rows gate on the
// parameters alone.
const RecordSpec<TransferEnd>& record_spec(std::type_identity<TransferEnd>) {
  static const RecordSpec<TransferEnd> spec{"TransferEnd",
                                            {
                                                optional("sessionId", &TransferEnd::sessionId),
                                                required("path", &TransferEnd::path),
                                            }};
  return spec;
}

// Both ends are TransferEnd records, each choosing its side on its own: with sessionId in to
// alone, the copy goes from this machine to the server.
const RecordSpec<TransferParams>& record_spec(std::type_identity<TransferParams>) {
  static const RecordSpec<TransferParams> spec{"TransferParams",
                                               {
                                                   required("from", &TransferParams::from),
                                                   required("to", &TransferParams::to),
                                               }};
  return spec;
}

// The id is the one transfer.start returned in its reply.
const RecordSpec<TransferId>& record_spec(std::type_identity<TransferId>) {
  static const RecordSpec<TransferId> spec{"TransferId", {required("transferId", &TransferId::transferId)}};
  return spec;
}

}  // namespace quorl::engine::files
