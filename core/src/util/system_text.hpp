#pragma once
// The causes a person meets when a connection, a name lookup or a file fails, in the
// person's language. The system, libssh and libcurl describe them in English ("Connection
// refused", "Socket error: disconnected", "Couldn't connect to server"); every place that
// turns one of their failures into a message takes the words from here, so one cause reads
// the same wherever it shows. A cause this table does not know keeps the library's own
// text: a rare English phrase still says more than a vague one of ours.
#include <optional>
#include <string>
#include <string_view>

namespace quorl::util {

enum class Cause {
  Refused,            // nobody listens at that port
  TimedOut,
  HostUnreachable,
  NetworkUnreachable,
  NameNotFound,       // the name has no address
  NameLookupFailed,   // the name could not be looked up now (a resolver's temporary fault)
  Reset,              // the other side reset the connection
  Aborted,
  Disconnected,       // the other side closed the connection
  NotConnected,
  TooManyFiles,       // this process is out of descriptors
  TooManyFilesSystem, // the whole system is
  PermissionDenied,
  NotPermitted,
  NoSpace,
  QuotaExceeded,
  NoSuchFile,
  FileExists,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnly,
  OutOfMemory,
  AddressInUse,
  AddressNotAvailable,
  Cancelled,
  InputOutput,
  NotAProgram,
  InvalidArgument,
  NameTooLong,
  LinkLoop,           // too many symbolic links on the way
  TextBusy,           // a running program's file
  FileTooBig,
  TooManyLinks,
  CrossDevice,
  Busy,
  NoDevice,           // no device (or no reader) behind the name
  Overflow,
  TryAgain,
  Interrupted,
  BadDescriptor,
  Stale,              // a network file system's handle gone stale
  NotSupported,
};

// The cause in words, lower-case as it follows a colon: "в подключении отказано".
std::string_view cause_text(Cause cause);

// The cause of a system error number (errno), when it is one of the table's.
std::optional<Cause> errno_cause(int code);

// The cause of a getaddrinfo result (EAI_*), when it is one of the table's.
std::optional<Cause> lookup_cause(int code);

// The words for an error number: the cause's, else the system's own text (strerror).
std::string errno_text(int code);

// The words for a text a library wrote in English: a whole system text of the table
// ("Connection refused"), libssh's "Socket error: ..." or a getaddrinfo text becomes the
// cause's words; any other text comes back as it is.
std::string library_text(std::string_view text);

}  // namespace quorl::util
