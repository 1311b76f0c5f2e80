#pragma once
// The site-manager file of the FTP/SFTP client (sitemanager.xml): its SFTP and FTP
// servers with their folders as groups and, where the file holds them, passwords.
#include <string>
#include <string_view>
#include <vector>

#include "exchange/entries.hpp"
#include "util/error.hpp"

namespace quorl::exchange::filezilla {

// The document, servers of no group first, then one folder per group in the order of the
// groups' first hosts. A host whose texts hold a character XML cannot carry (a control
// character other than tab, line feed and carriage return, U+FFFE, U+FFFF) is skipped
// with a reason; tabs and line ends are written as character references so that they
// come back as they were.
Exported write(const std::vector<Export>& entries);

// One Server element at `depth` tabs, with its line end.
void write_server(std::string& out, const Export& entry, int depth);
// One child line: depth tabs, <name>, the escaped text, </name>, line feed.
void write_element(std::string& out, int depth, std::string_view name, std::string_view text);
// The text with & < > ' " as entities and tab, line feed, carriage return as character
// references.
std::string escape(std::string_view text);

// Fails with "файл не разбирается как XML" (the reader's error as its cause; a DOCTYPE
// is refused there) or "в файле нет корневого элемента FileZilla3 — это не
// sitemanager.xml".
Result<ParseResult> parse(std::string_view text);

// An element's name without its namespace prefix.
std::string_view local_name(std::string_view name);

}  // namespace quorl::exchange::filezilla
