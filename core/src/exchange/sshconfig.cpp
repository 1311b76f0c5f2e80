/*
 * Writes hosts as an OpenSSH client configuration and reads one back into importable hosts.
 * Writing turns the name into an alias, asks refusal whether the values can be written so that
 * they read back unchanged, and appends a Host block when there is no reason against it. Reading
 * goes line by line with one open Block, which finish_host turns into a parsed or skipped entry at
 * the next Host line or at the end of the text. No state is kept between calls.
 */
#include "exchange/sshconfig.hpp"

#include <charconv>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::exchange::sshconfig {
namespace {

// Starts with #, so OpenSSH and parse below both pass over it.
constexpr std::string_view kHeader = "# Выгружено из Quorl\n";
constexpr std::string_view kIndent = "    ";

// C0 and C1 controls and DEL.
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Characters the alias cannot keep: OpenSSH reads ! * ? as pattern syntax, quotation
// marks and the backslash as quoting, # as a comment, and refuses the others (and white
// space) in a destination given on its command line, so `ssh alias` would not work.
bool alias_breaker(char32_t c) {
  constexpr std::u32string_view set = U"!\"#*?'`$\\;&<>|(){},@";
  return set.find(c) != std::u32string_view::npos;
}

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

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Pieces of the text between runs of white space.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  // npos means that no word is open. The pieces are views into text and must not outlive it.
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    const auto step = util::next_code_point(text, i);
    const bool white = step.valid && util::is_white_space(step.code_point);
    if (white && start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!white && start == std::string_view::npos) {
      start = i;
    }
    i += step.length;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// A decimal number from 0 to 65535 with an optional leading "+".
std::optional<std::uint16_t> read_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The 32-bit value lets 65536 be seen as too large instead of wrapping to 0; "22x" fails because
  // the end is not reached.
  if (ec != std::errc() || p != text.data() + text.size() || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// ---- writing -------------------------------------------------------------------------

// Why a value cannot be written as one OpenSSH argument that reads back unchanged, or
// none. `quoted`: the value will stand inside double quotation marks (the key path), where
// blanks and single quotation marks are plain.
std::optional<std::string> unreadable(std::string_view value, bool quoted) {
  for (std::size_t i = 0; i < value.size();) {
    const auto step = util::next_code_point(value, i);
    const char32_t c = step.valid ? step.code_point : 0xFFFD;
    if (!quoted && util::is_white_space(c)) return "пробел";
    if (c == '"' || (!quoted && c == '\'')) return "кавычка";
    // parse below cuts a line at the first #, even inside quotation marks, and OpenSSH uses % for
    // its tokens, so both are refused whether quoted or not.
    if (c == '#' || c == '%') return fmt::format("«{}»", static_cast<char>(c));
    // Inside quotation marks a final backslash would escape the closing one.
    if (c == '\\' && quoted && i + 1 == value.size()) return "обратная косая черта в конце";
    // A backslash matters here just before certain characters: C:\keys\id passes, while \\server
    // is refused for its doubled backslash.
    if (c == '\\' && i + 1 < value.size()) {
      const char next = value[i + 1];
      if (next == '\\' || next == '"' || next == '\'' || (!quoted && (next == ' ' || next == '\t')))
        return "обратная косая черта перед спецсимволом";
    }
    i += step.length;
  }
  // A leading = would be swallowed by the separator between keyword and value.
  if (!quoted && value.starts_with('=')) return "«=» в начале";
  return std::nullopt;
}

// Goes by code points, not bytes: the byte values 0x80 to 0x9F also occur inside ordinary letters,
// such as the second byte of Д (D0 94).
bool has_control(std::string_view value) {
  for (std::size_t i = 0; i < value.size();) {
    const auto step = util::next_code_point(value, i);
    if (step.valid && control(step.code_point)) return true;
    i += step.length;
  }
  return false;
}

bool needs_quotes(std::string_view path) {
  for (std::size_t i = 0; i < path.size();) {
    const auto step = util::next_code_point(path, i);
    if (step.valid && (util::is_white_space(step.code_point) || step.code_point == '\'')) return true;
    i += step.length;
  }
  // Quotation marks also shield a leading =, which unreadable refuses in a bare value.
  return path.starts_with('=');
}

// Pairs a value with the word that names it in a refusal. Both are views, so the host must outlive
// the field.
struct Field {
  std::string_view word;  // as in "в {word} ..."
  std::string_view value;
};

std::string control_reason(std::string_view word) {
  return fmt::format("в {} есть управляющий символ (перевод строки или другой) — в конфиг OpenSSH его не записать",
                     word);
}

// The reason a host is left out, or none. `name_alias` is the alias of its name (none
// when the name holds a control character).
std::optional<std::string> refusal(const Host& h, const std::optional<std::string>& name_alias) {
  // Control characters first: they are what could add lines of their own.
  if (!name_alias) return control_reason("имени");
  std::vector<Field> fields{{"адресе", h.hostname}, {"имени пользователя", h.username}};
  // Trimmed just as write_host trims it, so the check sees exactly the text that would be written.
  if (h.group) fields.push_back({"группе", util::trim(*h.group)});
  if (h.keyPath) fields.push_back({"пути к ключу", *h.keyPath});
  for (const auto& f : fields)
    if (has_control(f.value)) return control_reason(f.word);
  if (h.hostname.empty()) return "пустой адрес";
  if (h.username.empty()) return "не указан пользователь";
  // The group is not checked here, since it goes into a comment line, where control characters are
  // the one concern.
  for (const Field& f : {Field{"адресе", h.hostname}, Field{"имени пользователя", h.username}})
    if (auto why = unreadable(f.value, false))
      return fmt::format("в {} есть {} — OpenSSH прочёл бы его иначе", f.word, *why);
  // needs_quotes also decides the quoting in write_host, so the path is judged in the very form it
  // will be written in; the two calls have to stay in step.
  if (h.keyPath)
    if (auto why = unreadable(*h.keyPath, needs_quotes(*h.keyPath)))
      return fmt::format("в пути к ключу есть {} — OpenSSH прочёл бы его иначе", *why);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> alias(std::string_view name) {
  // Tabs become "-" like blanks; any other control character refuses the name whole.
  for (std::size_t i = 0; i < name.size();) {
    // Runs on the untrimmed name, so a line feed at its very end refuses it too.
    const auto step = util::next_code_point(name, i);
    if (step.valid && control(step.code_point) && step.code_point != '\t') return std::nullopt;
    i += step.length;
  }
  const std::string_view trimmed = util::trim(name);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto step = util::next_code_point(trimmed, i);
    const char32_t c = step.valid ? step.code_point : 0xFFFD;
    // Each replaced character gives its own dash: "web #1" becomes "web--1".
    if (util::is_white_space(c) || alias_breaker(c)) out.push_back('-');
    else out.append(trimmed.substr(i, step.length));
    i += step.length;
  }
  // ssh would take a leading - on its command line as an option, and a leading = would merge with
  // the separator. A name "***" has become "---" by now, is emptied here and ends as "host".
  const std::size_t first = out.find_first_not_of("-=");
  out.erase(0, first == std::string::npos ? out.size() : first);
  if (out.empty()) out = "host";
  return out;
}

std::string_view header() { return kHeader; }

std::optional<std::string> write_host(std::string& out, const Host& h) {
  const auto name_alias = alias(h.name);
  // Comes before the first append, so a refused host leaves out unchanged. It also returns a
  // reason when there is no alias, which is what makes the dereference below valid.
  if (auto why = refusal(h, name_alias)) return why;
  out += '\n';
  if (h.group) {
    const std::string_view group = util::trim(*h.group);
    if (!group.empty()) out += fmt::format("# {}\n", group);
  }
  out += fmt::format("Host {}\n", *name_alias);
  out += fmt::format("{}HostName {}\n", kIndent, h.hostname);
  out += fmt::format("{}Port {}\n", kIndent, h.port);
  out += fmt::format("{}User {}\n", kIndent, h.username);
  // An empty path is left out, since OpenSSH rejects a keyword without an argument.
  if (h.keyPath && !h.keyPath->empty()) {
    if (needs_quotes(*h.keyPath)) out += fmt::format("{}IdentityFile \"{}\"\n", kIndent, *h.keyPath);
    else out += fmt::format("{}IdentityFile {}\n", kIndent, *h.keyPath);
  }
  return std::nullopt;
}

Exported write(const std::vector<Export>& entries) {
  Exported result;
  result.content = kHeader;
  for (const auto& e : entries) {
    if (auto why = write_host(result.content, e.host)) result.skipped.push_back({e.host.name, std::move(*why)});
    else ++result.count;
  }
  return result;
}

// ---- reading -------------------------------------------------------------------------

void finish_host(Block block, ParseResult& out) {
  // No alias means the Host line held patterns alone, such as "Host *"; that is neither a host to
  // import nor one to report as skipped.
  if (!block.alias) return;
  if (!block.user) {
    out.skipped.push_back({*block.alias, "не указан User — ssh брал бы имя текущей учётной записи"});
    return;
  }
  HostInput h;
  h.name = *block.alias;
  // As in ssh, a block without HostName uses the alias as its address: "Host db1" alone leads to
  // db1.
  h.hostname = block.hostname ? std::move(*block.hostname) : *block.alias;
  h.port = block.port && *block.port != 0 ? *block.port : 22;
  h.username = std::move(*block.user);
  h.protocol = model::Protocol::Sftp;
  if (block.identity) {
    h.authKind = model::AuthKind::Key;
    h.keyPath = std::move(block.identity);
  } else {
    h.authKind = model::AuthKind::Agent;
  }
  out.parsed.push_back(imported(std::move(h), false));
}

ParseResult parse(std::string_view text) {
  ParseResult out;
  std::optional<Block> block;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    start = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = util::trim(line);
    if (line.empty()) continue;

    // Blanks, tabs and = all separate, in any mix: "Port 22", "Port=22" and "Port = 22" give the
    // same value.
    const std::size_t cut = line.find_first_of(" \t=");
    const std::string_view keyword = line.substr(0, cut);
    std::string_view value = cut == std::string_view::npos ? std::string_view() : line.substr(cut);
    const std::size_t value_start = value.find_first_not_of(" \t=");
    value = value_start == std::string_view::npos ? std::string_view() : util::trim(value.substr(value_start));
    if (keyword.empty() || value.empty()) continue;

    if (ascii_iequal(keyword, "host")) {
      // The open block must be handed over before emplace replaces it.
      if (block) finish_host(std::move(*block), out);
      block.emplace();
      for (std::string_view pattern : words(value)) {
        // The first plain word becomes the alias: "Host !bad *.lan web db" gives web, and db makes
        // no entry of its own.
        if (pattern.starts_with('!') || pattern.find_first_of("*?") != std::string_view::npos) continue;
        block->alias = std::string(pattern);
        break;
      }
      continue;
    }
    // Settings before the first Host line or under a block of patterns are dropped; they are not
    // merged into the hosts they would apply to.
    if (!block || !block->alias) continue;
    const std::string key = ascii_lower(keyword);
    if (key == "hostname") {
      block->hostname = std::string(value);
    } else if (key == "user") {
      block->user = std::string(value);
    } else if (key == "port") {
      // A port that cannot be read is left unset, and finish_host then takes 22.
      block->port = read_port(value);
    } else if (key == "identityfile") {
      // Strips the quotation marks that write_host puts around a path with blanks.
      const std::size_t first = value.find_first_not_of('"');
      const std::size_t last = value.find_last_not_of('"');
      block->identity = first == std::string_view::npos ? std::string() : std::string(value.substr(first, last - first + 1));
    }
  }
  // No Host line follows the last block, so it is finished here.
  if (block) finish_host(std::move(*block), out);
  return out;
}

}  // namespace quorl::exchange::sshconfig
