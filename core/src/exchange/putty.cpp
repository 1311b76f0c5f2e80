/*
 * Writes stored hosts as PuTTY sessions in a Windows registry file and reads such files back. On
 * the way out, write starts with the header and lets write_host append one key per host, with the
 * name passed through session_name and the texts through reg_string. On the way in, parse splits
 * the text into logical lines, gathers values into one open Session and hands it to finish_session
 * when the next key or the end of the text comes. finish_session then puts it on the parsed or the
 * skipped list.
 */
#include "exchange/putty.hpp"

#include <charconv>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::exchange::putty {
namespace {

constexpr std::string_view kHeaderLine = "Windows Registry Editor Version 5.00\r\n";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kDefaultSettings = "Default Settings";
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

// Folds A to Z alone, so the result does not depend on the locale; bytes outside ASCII must be
// equal.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Gives -1 for a character that is no hexadecimal digit, which is how session_of_key tells an
// escape from a plain percent sign.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal number with an optional leading "+" no larger than `max`.
std::optional<std::uint32_t> read_hex(std::string_view text, std::uint32_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  // from_chars takes no plus sign, hence its removal above. It may also stop early, so the end
  // pointer is checked: "1g" is refused rather than read as 1.
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || p != text.data() + text.size() || v > max) return std::nullopt;
  return v;
}

// Removes repeated marks too, since one left in place would make parse miss the registry header.
std::string_view skip_boms(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

void append_hex_byte(std::string& out, std::uint8_t b) {
  out.push_back(kHexLower[b >> 4]);
  out.push_back(kHexLower[b & 0xF]);
}

// The text's UTF-16 code units, ill-formed UTF-8 taken as U+FFFD.
std::u16string utf16(std::string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto step = util::next_code_point(text, i);
    const char32_t c = step.valid ? step.code_point : 0xFFFD;
    // Code points above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, whose top ten bits
    // give 0xD83D and low ten bits 0xDE00.
    if (c >= 0x10000) {
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += step.length;
  }
  return out;
}

// Joins a high surrogate with the low one right after it. A surrogate without its partner becomes
// U+FFFD, because a lone one has no valid UTF-8 form.
std::string from_utf16(const std::vector<char16_t>& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      util::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      util::append_utf8(out, 0xFFFD);
    } else {
      util::append_utf8(out, u);
    }
  }
  return out;
}

// The session name of a key line's inner text, or none when the key is not a session
// directly under the sessions key.
std::optional<std::string> session_of_key(std::string_view key) {
  if (key.size() <= kSessionsKey.size() + 1 || !ascii_iequal(key.substr(0, kSessionsKey.size()), kSessionsKey) ||
      key[kSessionsKey.size()] != '\\')
    return std::nullopt;
  const std::string_view rest = key.substr(kSessionsKey.size() + 1);
  // session_name writes a backslash inside a name as %5C, so a raw one here marks a key nested
  // below a session.
  if (rest.find('\\') != std::string_view::npos) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A percent sign without two hexadecimal digits after it is kept as text: "50%" stays "50%",
    // while "my%20pc" becomes "my pc".
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int hi = hex_digit(rest[i + 1]);
      const int lo = hex_digit(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(rest[i]);
  }
  // Decoding waits until all bytes are unescaped, since one character can span several escapes:
  // %D0%94 is the single letter Д.
  return util::decode_utf8_lossy(bytes);
}

// The logical lines: trimmed, continuation backslashes joined.
std::vector<std::string> logical_lines(std::string_view text) {
  std::vector<std::string> out;
  std::string pending;
  bool continuing = false;
  std::size_t start = 0;
  // The bound is inclusive so that the piece after the last line feed is seen too; with no line
  // feed left, start moves past the end and stops the loop.
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    start = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim(line);
    if (continuing) pending += line;
    else pending.assign(line);
    // The line is trimmed before this test, so blanks after the backslash do not hide it.
    // "hex(1):61,00,\" followed by "  00,00" gives "hex(1):61,00,00,00".
    continuing = !pending.empty() && pending.back() == '\\';
    if (continuing) {
      pending.pop_back();
      continue;
    }
    out.push_back(std::move(pending));
    pending.clear();
  }
  // A text that ends on a continuation backslash still yields the line gathered so far.
  if (continuing) out.push_back(std::move(pending));
  return out;
}

}  // namespace

// ---- writing -------------------------------------------------------------------------

std::string session_name(std::string_view name) {
  // ".a b" becomes "%2Ea%20b". The percent sign has to be escaped as well, or session_of_key could
  // not tell a literal "%20" in a name from an escaped blank.
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    const bool escape = b == ' ' || b == '%' || b == '*' || b == '?' || b == '\\' || b < 0x20 || b > 0x7E ||
                        (i == 0 && b == '.');
    if (escape) {
      out.push_back('%');
      out.push_back(kHexUpper[b >> 4]);
      out.push_back(kHexUpper[b & 0xF]);
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

std::string reg_string(std::string_view text) {
  // One byte outside printable ASCII moves the whole text to the hexadecimal form; the two forms
  // are not mixed.
  bool plain = true;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    plain = plain && b >= 0x20 && b <= 0x7E;
  }
  std::string out;
  if (plain) {
    out.push_back('"');
    for (char c : text) {
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
    return out;
  }
  out = "hex(1):";
  // Each unit goes out low byte first: "Д" (U+0414) gives hex(1):14,04,00,00, the last two bytes
  // being the terminator.
  for (char16_t u : utf16(text)) {
    append_hex_byte(out, static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(',');
    append_hex_byte(out, static_cast<std::uint8_t>(u >> 8));
    out.push_back(',');
  }
  out += "00,00";
  return out;
}

std::string_view header() { return kHeaderLine; }

std::optional<std::string> write_host(std::string& out, const Host& h) {
  // Decided before the first append, so a refused host leaves no half-written key in out.
  if (ascii_iequal(h.name, kDefaultSettings))
    return "так PuTTY называет свои настройки по умолчанию — сессия с этим именем заменила бы их";
  out += "\r\n";
  out += fmt::format("[{}\\{}]\r\n", kSessionsKey, session_name(h.name));
  out += fmt::format("\"HostName\"={}\r\n", reg_string(h.hostname));
  // Registry dwords are hexadecimal: port 22 is written as dword:00000016.
  out += fmt::format("\"PortNumber\"=dword:{:08x}\r\n", h.port);
  out += "\"Protocol\"=\"ssh\"\r\n";
  out += fmt::format("\"UserName\"={}\r\n", reg_string(h.username));
  if (h.keyPath) out += fmt::format("\"PublicKeyFile\"={}\r\n", reg_string(*h.keyPath));
  return std::nullopt;
}

Exported write(const std::vector<Export>& entries) {
  Exported result;
  result.content = kHeaderLine;
  for (const auto& e : entries) {
    if (auto why = write_host(result.content, e.host)) result.skipped.push_back({e.host.name, std::move(*why)});
    else ++result.count;
  }
  return result;
}

// ---- reading -------------------------------------------------------------------------

std::optional<std::string> read_value(std::string_view value) {
  if (value.starts_with('"')) {
    value.remove_prefix(1);
    if (value.ends_with('"')) value.remove_suffix(1);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Takes the character after a backslash literally, which undoes the escaping of reg_string.
      // A lone backslash at the very end is dropped.
      if (value[i] == '\\') {
        if (i + 1 == value.size()) break;
        ++i;
      }
      out.push_back(value[i]);
    }
    return out;
  }
  if (!value.starts_with("hex(1):") && !value.starts_with("hex(2):")) return std::nullopt;
  value.remove_prefix(7);
  std::vector<std::uint8_t> bytes;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t comma = value.find(',', start);
    const std::string_view piece =
        util::trim(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (auto b = read_hex(piece, 0xFF)) bytes.push_back(static_cast<std::uint8_t>(*b));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::vector<char16_t> units;
  // An odd last byte is ignored and the first zero unit ends the string, so 61,00,00,00 gives "a".
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto u = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return from_utf16(units);
}

void finish_session(Session s, ParseResult& out) {
  auto skip = [&](std::string reason) { out.skipped.push_back({s.name, std::move(reason)}); };
  // A session without a readable Protocol value counts as SSH and is not skipped for it.
  const std::string protocol = s.protocol.value_or("ssh");
  if (!ascii_iequal(protocol, "ssh"))
    return skip(fmt::format("сессия по протоколу {} — Orvanel ходит только по SSH", protocol));
  constexpr std::string_view kNoAddress = "не задан адрес — PuTTY спрашивал бы его при запуске";
  std::string address(s.hostname ? util::trim(*s.hostname) : std::string_view());
  if (address.empty()) return skip(std::string(kNoAddress));
  // A user inside the address wins over the UserName value: "root@db1" gives user root and address
  // db1, and "root@" is skipped because no address is left.
  if (const std::size_t at = address.find('@'); at != std::string::npos) {
    s.username = address.substr(0, at);
    address.erase(0, at + 1);
    if (address.empty()) return skip(std::string(kNoAddress));
  }
  const std::string_view user = s.username ? util::trim(*s.username) : std::string_view();
  if (user.empty()) return skip("не задан пользователь — PuTTY спрашивал бы его при входе");

  HostInput h;
  h.name = s.name;
  h.hostname = std::move(address);
  h.username = std::string(user);
  h.port = s.port && *s.port != 0 ? *s.port : 22;
  h.protocol = model::Protocol::Sftp;
  if (s.key_file) {
    h.authKind = model::AuthKind::Key;
    h.keyPath = std::move(s.key_file);
  } else {
    h.authKind = model::AuthKind::Agent;
  }
  out.parsed.push_back(imported(std::move(h), false));
}

Result<ParseResult> parse(std::string_view text) {
  const std::string_view body = skip_boms(text);
  const std::string_view head = util::trim_start(body);
  if (!head.starts_with("Windows Registry Editor") && !head.starts_with("REGEDIT4"))
    return fail("файл не похож на выгрузку реестра");

  ParseResult out;
  // Empty while the lines belong to a key that is not a session, so that their values are passed
  // over.
  std::optional<Session> session;
  for (const std::string& logical : logical_lines(body)) {
    const std::string_view line = util::trim(logical);
    if (line.empty()) continue;
    if (line.front() == '[') {
      if (line.size() < 2 || line.back() != ']') continue;
      // A new key ends the open session, whether or not it is a session itself. The reset must
      // follow, since a moved-from optional still counts as set and later values would land in it.
      if (session) finish_session(std::move(*session), out);
      session.reset();
      auto name = session_of_key(line.substr(1, line.size() - 2));
      if (name && *name != kDefaultSettings) session = Session{.name = std::move(*name)};
      continue;
    }
    if (!session || line.front() != '"') continue;
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != '=') continue;
    const std::string_view name = line.substr(1, close - 1);
    const std::string_view value = line.substr(close + 2);
    if (name == "HostName") {
      session->hostname = read_value(value);
    } else if (name == "UserName") {
      session->username = read_value(value);
    } else if (name == "Protocol") {
      session->protocol = read_value(value);
    } else if (name == "PortNumber") {
      // An unreadable value leaves the port unset, and finish_session then takes 22.
      session->port.reset();
      if (value.starts_with("dword:"))
        if (auto v = read_hex(util::trim(value.substr(6)), 0xFFFFFFFFu)) session->port = static_cast<std::uint16_t>(*v & 0xFFFF);
    } else if (name == "PublicKeyFile") {
      auto key = read_value(value);
      // An empty path stands for no key, so that finish_session chooses the agent instead of key
      // sign-in with nothing to read.
      if (key && key->empty()) key.reset();
      session->key_file = std::move(key);
    }
  }
  // No key line follows the last session, so it is finished here.
  if (session) finish_session(std::move(*session), out);
  return out;
}

}  // namespace quorl::exchange::putty
