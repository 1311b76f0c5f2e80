/*
 * Translates failures into Russian phrases by way of Cause, so that different sources of one fault
 * share one wording. Numbers come in through errno_cause and lookup_cause, library texts through
 * library_text, which compares them with what strerror and gai_strerror return in this process.
 * cause_text then supplies the words. Whatever the tables do not know falls back to the original
 * text, or to strerror for a number.
 */
#include "util/system_text.hpp"

#include <netdb.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace quorl::util {

namespace {

// Both directions use this table: errno_cause searches it by number, cause_of_text by the strerror
// text of each number. Several numbers may share a cause, as ENOBUFS and ENOMEM do. The size must
// equal the number of rows: a larger one would add zero-filled rows, and these would turn error 0
// into Cause::Refused.
constexpr std::array<std::pair<int, Cause>, 46> kErrnoCauses{{
    {ECONNREFUSED, Cause::Refused},
    {ETIMEDOUT, Cause::TimedOut},
    {EHOSTUNREACH, Cause::HostUnreachable},
    {EHOSTDOWN, Cause::HostUnreachable},
    {ENETUNREACH, Cause::NetworkUnreachable},
    {ENETDOWN, Cause::NetworkUnreachable},
    {ECONNRESET, Cause::Reset},
    {ECONNABORTED, Cause::Aborted},
    {EPIPE, Cause::Disconnected},
    {ENOTCONN, Cause::NotConnected},
    {EMFILE, Cause::TooManyFiles},
    {ENFILE, Cause::TooManyFilesSystem},
    {EACCES, Cause::PermissionDenied},
    {EPERM, Cause::NotPermitted},
    {ENOSPC, Cause::NoSpace},
    {EDQUOT, Cause::QuotaExceeded},
    {ENOENT, Cause::NoSuchFile},
    {EEXIST, Cause::FileExists},
    {ENOTDIR, Cause::NotADirectory},
    {EISDIR, Cause::IsADirectory},
    {ENOTEMPTY, Cause::DirectoryNotEmpty},
    {EROFS, Cause::ReadOnly},
    {ENOMEM, Cause::OutOfMemory},
    {EADDRINUSE, Cause::AddressInUse},
    {EADDRNOTAVAIL, Cause::AddressNotAvailable},
    {ECANCELED, Cause::Cancelled},
    {EIO, Cause::InputOutput},
    {ENOEXEC, Cause::NotAProgram},
    {ENOBUFS, Cause::OutOfMemory},
    {ESHUTDOWN, Cause::Disconnected},
    {EINVAL, Cause::InvalidArgument},
    {ENAMETOOLONG, Cause::NameTooLong},
    {ELOOP, Cause::LinkLoop},
    {ETXTBSY, Cause::TextBusy},
    {EFBIG, Cause::FileTooBig},
    {EMLINK, Cause::TooManyLinks},
    {EXDEV, Cause::CrossDevice},
    {EBUSY, Cause::Busy},
    {ENXIO, Cause::NoDevice},
    {ENODEV, Cause::NoDevice},
    {EOVERFLOW, Cause::Overflow},
    {EAGAIN, Cause::TryAgain},
    {EINTR, Cause::Interrupted},
    {EBADF, Cause::BadDescriptor},
    {ESTALE, Cause::Stale},
    {EOPNOTSUPP, Cause::NotSupported},
}};

// Finds the cause by asking the system for its text of each known code and comparing. The match is
// exact and covers the whole text, so a prefix, a suffix or another case gives nullopt; callers
// strip prefixes first. Asking at run time, rather than keeping the English phrases here, lets the
// comparison follow the C library's own wording.
std::optional<Cause> cause_of_text(std::string_view text) {
  for (const auto& [code, cause] : kErrnoCauses) {
    if (text == std::strerror(code)) return cause;
  }
  // The errno texts have been tried by now; these are the name lookup's. EAI_NODATA is not defined
  // on every system, hence the guard.
  for (int code : {EAI_NONAME, EAI_AGAIN, EAI_FAIL, EAI_MEMORY
#ifdef EAI_NODATA
                   ,
                   EAI_NODATA
#endif
       }) {
    if (text == ::gai_strerror(code)) return lookup_cause(code);
  }
  return std::nullopt;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a new Cause
// without words. The line after it serves only values outside the enum. The views refer to string
// literals and stay valid for the whole run.
std::string_view cause_text(Cause cause) {
  switch (cause) {
    case Cause::Refused: return "в подключении отказано";
    case Cause::TimedOut: return "время ожидания истекло";
    case Cause::HostUnreachable: return "узел недоступен";
    case Cause::NetworkUnreachable: return "сеть недоступна";
    case Cause::NameNotFound: return "имя узла не найдено";
    case Cause::NameLookupFailed: return "временный сбой поиска имени узла";
    case Cause::Reset: return "соединение сброшено";
    case Cause::Aborted: return "соединение прервано";
    case Cause::Disconnected: return "соединение разорвано";
    case Cause::NotConnected: return "нет соединения";
    case Cause::TooManyFiles: return "слишком много открытых файлов";
    case Cause::TooManyFilesSystem: return "слишком много открытых файлов в системе";
    case Cause::PermissionDenied: return "доступ запрещён";
    case Cause::NotPermitted: return "операция не разрешена";
    case Cause::NoSpace: return "нет места на диске";
    case Cause::QuotaExceeded: return "превышена дисковая квота";
    case Cause::NoSuchFile: return "нет такого файла или каталога";
    case Cause::FileExists: return "файл уже существует";
    case Cause::NotADirectory: return "это не каталог";
    case Cause::IsADirectory: return "это каталог";
    case Cause::DirectoryNotEmpty: return "каталог не пуст";
    case Cause::ReadOnly: return "файловая система только для чтения";
    case Cause::OutOfMemory: return "не хватает памяти";
    case Cause::AddressInUse: return "адрес уже занят";
    case Cause::AddressNotAvailable: return "адрес недоступен";
    case Cause::Cancelled: return "операция отменена";
    case Cause::InputOutput: return "ошибка ввода-вывода";
    case Cause::NotAProgram: return "файл не является программой";
    case Cause::InvalidArgument: return "недопустимый аргумент";
    case Cause::NameTooLong: return "слишком длинное имя файла";
    case Cause::LinkLoop: return "слишком много уровней символических ссылок";
    case Cause::TextBusy: return "файл занят: это выполняющаяся программа";
    case Cause::FileTooBig: return "файл слишком велик";
    case Cause::TooManyLinks: return "слишком много ссылок";
    case Cause::CrossDevice: return "это другая файловая система";
    case Cause::Busy: return "устройство или ресурс занят";
    case Cause::NoDevice: return "нет такого устройства";
    case Cause::Overflow: return "значение слишком велико";
    case Cause::TryAgain: return "ресурс временно недоступен";
    case Cause::Interrupted: return "вызов прерван";
    case Cause::BadDescriptor: return "неверный дескриптор файла";
    case Cause::Stale: return "файл на сетевом диске больше недоступен";
    case Cause::NotSupported: return "операция не поддерживается";
  }
  return "неизвестная ошибка";
}

std::optional<Cause> errno_cause(int code) {
  for (const auto& [number, cause] : kErrnoCauses) {
    if (number == code) return cause;
  }
  return std::nullopt;
}

// getaddrinfo results are numbered apart from errno, and the two ranges can overlap on some
// systems, so a code must go to the function that matches its origin. EAI_SYSTEM, which means that
// errno holds the real fault, has no case here and gives nullopt.
std::optional<Cause> lookup_cause(int code) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return Cause::NameNotFound;
    case EAI_AGAIN:
    case EAI_FAIL: return Cause::NameLookupFailed;
    case EAI_MEMORY: return Cause::OutOfMemory;
    default: return std::nullopt;
  }
}

std::string errno_text(int code) {
  if (auto cause = errno_cause(code)) return std::string(cause_text(*cause));
  return std::strerror(code);
}

namespace {

// libssh's words for a channel the server would not open: "Channel opening failure:
// channel 3 error (2) Connection refused", the number being the reason of the protocol and
// the rest the server's own text.
std::optional<std::string> channel_refusal(std::string_view text) {
  // The trailing space belongs to the prefix; a text without it is no channel refusal, and
  // library_text goes on to its other forms.
  constexpr std::string_view kPrefix = "Channel opening failure: ";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  auto open = text.find("error (");
  // When "error (" is missing, open is npos and is passed on as close, so one test below covers
  // both a missing opening and a missing closing bracket.
  auto close = open == std::string_view::npos ? open : text.find(')', open);
  if (close == std::string_view::npos) return "сервер не открыл канал";
  // 7 is the length of "error (". In "Channel opening failure: channel 3 error (2) Connection
  // refused" open is 35 and close 43, so the number is the one character at 42, "2".
  const std::string_view number = text.substr(open + 7, close - open - 7);
  std::string out;
  if (number == "1")
    out = "сервер запретил этот канал";
  else if (number == "2")
    out = "сервер не смог подключиться к цели";
  else if (number == "3")
    out = "сервер не знает такого канала";
  else if (number == "4")
    out = "серверу не хватает ресурсов";
  else
    out = "сервер не открыл канал";
  // The server's own words go along when the table knows them ("Connection refused").
  std::string_view rest = text.substr(close + 1);
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  // The example above ends as "сервер не смог подключиться к цели: в подключении отказано". Server
  // text the tables do not know is dropped, leaving only the reason.
  if (auto cause = cause_of_text(rest)) out += fmt::format(": {}", cause_text(*cause));
  return out;
}

// Causes that only a file has: never a socket's.
bool file_cause(Cause cause) {
  switch (cause) {
    case Cause::NoSuchFile:
    case Cause::FileExists:
    case Cause::NotADirectory:
    case Cause::IsADirectory:
    case Cause::DirectoryNotEmpty:
    case Cause::ReadOnly:
    case Cause::NoSpace:
    case Cause::QuotaExceeded:
    case Cause::NotAProgram:
    case Cause::NameTooLong:
    case Cause::LinkLoop:
    case Cause::TextBusy:
    case Cause::FileTooBig:
    case Cause::TooManyLinks:
    case Cause::CrossDevice:
    case Cause::Stale:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Tries the most specific form first: a channel refusal, then a socket error, then a bare system
// text. "Socket error: Connection refused" becomes "в подключении отказано", while "Socket error:
// No such file or directory" becomes "соединение разорвано".
std::string library_text(std::string_view text) {
  if (auto refusal = channel_refusal(text)) return *refusal;
  // libssh puts the socket's fault after this prefix: the system's text, or its own word
  // for a connection the other side closed.
  constexpr std::string_view kSocketError = "Socket error: ";
  if (text.starts_with(kSocketError)) {
    const std::string_view rest = text.substr(kSocketError.size());
    if (rest == "disconnected") return std::string(cause_text(Cause::Disconnected));
    if (auto cause = cause_of_text(rest)) {
      // libssh names the errno it finds when the socket ends, and a socket that the other
      // side closed (a relay that died behind a bridge) leaves whatever an earlier call
      // set: a file's fault on a socket means only that the connection is gone.
      if (file_cause(*cause)) return std::string(cause_text(Cause::Disconnected));
      return std::string(cause_text(*cause));
    }
    // An unknown fault keeps its prefix, so the reader still sees that the socket failed.
    return std::string(text);
  }
  if (auto cause = cause_of_text(text)) return std::string(cause_text(*cause));
  return std::string(text);
}

}  // namespace quorl::util
