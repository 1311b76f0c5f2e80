#pragma once
// A registry export (.reg) of the Windows SSH client's saved sessions: one key per
// session under HKEY_CURRENT_USER\Software\SimonTatham\PuTTY\Sessions with HostName,
// PortNumber, Protocol, UserName and PublicKeyFile. Secrets, groups and tags do not
// travel.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/entries.hpp"
#include "util/error.hpp"

namespace quorl::exchange::putty {

inline constexpr std::string_view kSessionsKey = "HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions";

// The file, every line ending in CR LF. Every value is one registry string (see
// reg_string), so no value can add a line of its own. A host named "Default Settings"
// (in any case: registry keys ignore it) is skipped: importing the file would overwrite
// the client's defaults for every session.
Exported write(const std::vector<Export>& entries);
// The header line the file starts with, with its line end.
std::string_view header();
// Appends one host's session, or gives the reason it is left out (and appends nothing).
std::optional<std::string> write_host(std::string& out, const Host& host);

// The session name: the UTF-8 bytes blank, %, *, ?, backslash, those below 0x20 or above
// 0x7E, and a leading ".", as "%" and two upper-case hexadecimal digits.
std::string session_name(std::string_view name);

// A registry string: a quoted string (backslash and quotation mark escaped) when every
// byte is printable ASCII; otherwise hex(1): the UTF-16LE bytes with a terminating zero
// unit. A byte below 0x20 thus never stands inside quotation marks, where a line break
// would start a line of its own.
std::string reg_string(std::string_view text);

// A registry string value as the reader takes it: quoted, or hex(1)/hex(2); none when
// it is neither.
std::optional<std::string> read_value(std::string_view value);

// Fails with "файл не похож на выгрузку реестра" when the text does not start with a
// registry editor header.
Result<ParseResult> parse(std::string_view text);

// One session while reading.
struct Session {
  std::string name;
  std::optional<std::string> hostname;
  std::optional<std::string> username;
  std::optional<std::string> protocol;
  std::optional<std::string> key_file;
  std::optional<std::uint16_t> port;
};

// Adds a finished session to one of the two lists.
void finish_session(Session session, ParseResult& out);

}  // namespace quorl::exchange::putty
