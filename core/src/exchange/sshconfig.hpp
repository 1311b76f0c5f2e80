#pragma once
// The OpenSSH client configuration: Host blocks with HostName, Port, User and
// IdentityFile. Nothing else is read or written; secrets, groups and tags do not travel.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/entries.hpp"

namespace quorl::exchange::sshconfig {

// Writes the hosts (all of protocol sftp) as Host blocks. A host is written only when
// OpenSSH and this system's reader both read back exactly what it holds; otherwise it is
// skipped with a reason: a control character anywhere (it would start a line of its own,
// a command run on connect for one), an empty address or user (OpenSSH refuses the whole
// file for a keyword without argument), or a character that OpenSSH reads as syntax in
// the address, the user or the key path (white space, a quotation mark, "#", "%", an
// escaping backslash).
Exported write(const std::vector<Export>& entries);
// The header comment line the file starts with.
std::string_view header();
// Appends one host's block, or gives the reason it is left out (and appends nothing).
std::optional<std::string> write_host(std::string& out, const Host& host);

// The alias a host's name gives: trimmed; white space and every character that OpenSSH
// reads as a pattern, a quotation or a comment, or refuses in a destination given on its
// command line, becomes "-"; leading "-" and "=" are dropped; "host" when nothing is left.
// None when the name holds a control character other than tab.
std::optional<std::string> alias(std::string_view name);

// Never fails: lines it does not understand are passed over.
ParseResult parse(std::string_view text);

// One Host block while reading.
struct Block {
  std::optional<std::string> alias;
  std::optional<std::string> hostname;
  std::optional<std::string> user;
  std::optional<std::uint16_t> port;
  std::optional<std::string> identity;
};

// Adds a finished block to one of the two lists (a block without alias adds nothing).
void finish_host(Block block, ParseResult& out);

}  // namespace quorl::exchange::sshconfig
