/*
 * Names the host-list formats for JSON and for files, and guesses the format of a text from its
 * content. The guess tries distinctive openings first and falls back to searching the lines for a
 * Host entry, as an OpenSSH configuration has no fixed opening.
 */
#include "exchange/format.hpp"

#include "records/reader.hpp"
#include "util/text.hpp"

namespace quorl::exchange {

json::Value to_json(Format f) { return json::Value(text(f)); }

Result<Format> read_format(const json::Value& value) { return records::read<Format>(value); }

std::string_view file_name(Format f) {
  switch (f) {
    case Format::Quorl: return "quorl-hosts.json";
    case Format::Filezilla: return "sitemanager.xml";
    case Format::Sshconfig: return "config";
    case Format::Putty: return "putty-sessions.reg";
  }
  return "hosts";
}

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Folds only A to Z and leaves other bytes as they are, so the result does not depend on the
// locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "host " at the start of a line (its leading white space passed over), with at least
// one byte after the blank; a tab in place of the blank does not count.
bool host_line(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim_start(line);
    // Six bytes are "host", the blank and one more, so "Host a" matches. The carriage return is
    // removed beforehand, otherwise "Host " before CR LF would reach six.
    if (line.size() >= 6 && ascii_iequal(line.substr(0, 4), "host") && line[4] == ' ') return true;
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return false;
}

}  // namespace

std::optional<Format> sniff(std::string_view text) {
  // Leading byte order marks and white space are passed over for the prefix checks, which are
  // case-sensitive.
  std::string_view head = text;
  while (head.starts_with(kBom)) head.remove_prefix(kBom.size());
  head = util::trim_start(head);
  if (!head.empty()) {
    if (head.front() == '{') return Format::Quorl;
    if (head.starts_with("Windows Registry Editor") || head.starts_with("REGEDIT4")) return Format::Putty;
    if (head.starts_with("<?xml") || head.starts_with("<FileZilla3")) return Format::Filezilla;
  }
  if (host_line(text)) return Format::Sshconfig;
  return std::nullopt;
}

}  // namespace quorl::exchange
