/*
 * Converts hosts to and from the site-manager XML. Writing first sorts the hosts into skipped,
 * ungrouped and per-folder lists, then emits them through write_server, where element texts pass
 * through escape. Reading is event-driven: the XML reader calls Reader, which gathers the texts of
 * one Server at a time and, when that element closes, turns them into either a parsed host or a
 * skipped entry. Folder names live on a stack, so a host's group is whatever folders are open
 * around it.
 */
#include "exchange/filezilla.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "exchange/xml.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::exchange::filezilla {
namespace {

using model::AuthKind;
using model::Protocol;

// ---- writing -------------------------------------------------------------------------

void tabs(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth), '\t'); }

// Whether XML 1.0 can carry the code point at all (as a character or a reference).
bool xml_char(char32_t c) {
  // Below U+0020 only tab, line feed and carriage return pass; a character reference cannot carry
  // the others either.
  if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
  return c != 0xFFFE && c != 0xFFFF;
}

bool xml_text(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto step = util::next_code_point(text, i);
    // Broken UTF-8 does not count against the text here, because escape() replaces it when
    // writing.
    if (step.valid && !xml_char(step.code_point)) return false;
    i += step.length;
  }
  return true;
}

// The group is trimmed and a blank one counts as none, so " Work" and "Work" share a folder. The
// view points into the host, which must outlive it.
std::optional<std::string_view> group_of(const Host& h) {
  if (!h.group) return std::nullopt;
  const std::string_view g = util::trim(*h.group);
  if (g.empty()) return std::nullopt;
  return g;
}

// The field a host cannot be written for, or none.
std::optional<std::string_view> unwritable(const Host& h) {
  // The first bad field found is the one reported. The words are inflected to fit the "в {} есть"
  // message in write().
  if (!xml_text(h.name)) return "имени";
  if (!xml_text(h.hostname)) return "адресе";
  if (!xml_text(h.username)) return "пользователе";
  if (h.keyPath && !xml_text(*h.keyPath)) return "пути к ключу";
  if (auto g = group_of(h); g && !xml_text(*g)) return "группе";
  for (const auto& t : h.tags)
    if (!xml_text(t)) return "метках";
  return std::nullopt;
}

std::string join_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) out += ", ";
    out += tags[i];
  }
  return out;
}

}  // namespace

std::string escape(std::string_view text) {
  // Invalid bytes are replaced before escaping, which keeps the document in the UTF-8 that its
  // header declares.
  const std::string clean = util::is_utf8(text) ? std::string(text) : util::decode_utf8_lossy(text);
  std::string out;
  out.reserve(clean.size());
  for (char c : clean) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      // Written raw, these could change on the way back: an XML parser turns a literal CR LF into
      // a single LF.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void write_element(std::string& out, int depth, std::string_view name, std::string_view text) {
  tabs(out, depth);
  out += '<';
  out += name;
  out += '>';
  out += escape(text);
  out += "</";
  out += name;
  out += ">\n";
}

void write_server(std::string& out, const Export& entry, int depth) {
  const Host& h = entry.host;
  // Points at the optional inside the entry, so the secret is not copied; null when no secrets
  // were handed over.
  const std::optional<Secret>* password = entry.secrets ? &entry.secrets->password : nullptr;
  const bool has_password = password && password->has_value();
  tabs(out, depth);
  out += "<Server>\n";
  const int d = depth + 1;
  write_element(out, d, "Host", h.hostname);
  write_element(out, d, "Port", fmt::format("{}", h.port));
  write_element(out, d, "Protocol", h.protocol == Protocol::Sftp ? "1" : "0");
  write_element(out, d, "User", h.username);
  if (has_password) {
    tabs(out, d);
    out += "<Pass encoding=\"base64\">";
    // Needs no escape(), since the Base64 alphabet has no markup characters.
    out += util::encode_base64((*password)->view());
    out += "</Pass>\n";
  }
  if (h.keyPath) write_element(out, d, "Keyfile", *h.keyPath);
  // "1" goes with a written password and "2" with none, but an SFTP host with key login gets "5"
  // even if a password was written. Reader::finish() looks for that "5" to recognise a key login.
  std::string_view logon = has_password ? "1" : "2";
  if (h.protocol == Protocol::Sftp && h.authKind == AuthKind::Key) logon = "5";
  write_element(out, d, "Logontype", logon);
  write_element(out, d, "TimezoneOffset", "0");
  write_element(out, d, "PasvMode", "MODE_DEFAULT");
  write_element(out, d, "MaximumMultipleConnections", "0");
  write_element(out, d, "EncodingType", "Auto");
  write_element(out, d, "BypassProxy", "0");
  write_element(out, d, "Name", h.name);
  if (!h.tags.empty()) write_element(out, d, "Comments", join_tags(h.tags));
  tabs(out, depth);
  out += "</Server>\n";
}

// The lists hold pointers and views into `entries`, which stays unchanged until the output is
// built.
Exported write(const std::vector<Export>& entries) {
  Exported result;
  std::vector<const Export*> ungrouped;
  std::vector<std::pair<std::string_view, std::vector<const Export*>>> groups;
  for (const auto& e : entries) {
    if (auto field = unwritable(e.host)) {
      result.skipped.push_back(
          {e.host.name, fmt::format("в {} есть управляющий символ, которого не бывает в XML", *field)});
      continue;
    }
    auto g = group_of(e.host);
    if (!g) {
      ungrouped.push_back(&e);
      continue;
    }
    // A linear search over a vector keeps folders in the order their first host appeared, which a
    // sorted map would lose.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == *g; });
    if (it == groups.end()) it = groups.insert(groups.end(), {*g, {}});
    it->second.push_back(&e);
  }

  std::string& out = result.content;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<FileZilla3 version=\"3.70.0\" platform=\"*\">\n";
  out += "\t<Servers>\n";
  for (const Export* e : ungrouped) write_server(out, *e, 2);
  for (const auto& [name, members] : groups) {
    out += "\t\t<Folder expanded=\"1\">";
    // The folder's name is bare text inside the element, not a child. The line feed and tabs
    // around it are trimmed off by group() on reading.
    out += escape(name);
    out += '\n';
    for (const Export* e : members) write_server(out, *e, 3);
    out += "\t\t</Folder>\n";
  }
  out += "\t</Servers>\n";
  out += "</FileZilla3>\n";
  // Each entry is either skipped or placed in exactly one list, so 5 entries with 2 skipped give a
  // count of 3.
  result.count = entries.size() - result.skipped.size();
  return result;
}

// ---- reading -------------------------------------------------------------------------

std::string_view local_name(std::string_view name) {
  // Cuts at the last colon: "a:Server" gives "Server", and a name without a colon is returned
  // whole.
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

namespace {

// The raw texts of one Server element by child name. `pass_encoding` is none when Pass has no
// encoding attribute, which password() treats differently from an unknown encoding.
struct Server {
  std::map<std::string, std::string, std::less<>> children;
  std::optional<std::string> pass_encoding;
};

// A decimal number with an optional leading "+", up to 65535.
std::optional<std::uint16_t> read_port(std::string_view text) {
  // std::from_chars does not accept a plus sign, so one is removed first: "+22" gives 22, while
  // "++22" fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up, so "22x" is refused. Parsing into 32 bits lets 70000 be seen
  // as too large before the value is narrowed.
  if (ec != std::errc() || p != text.data() + text.size() || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// The word a protocol number that is not imported is named by, or none for SFTP and FTP.
std::optional<std::string_view> refused_protocol(std::string_view p) {
  // Of the accepted numbers, finish() treats "1" as SFTP and the other four as FTP.
  if (p == "1" || p == "0" || p == "3" || p == "4" || p == "6") return std::nullopt;
  if (p == "2" || p == "5") return "HTTP";
  if (p == "7") return "S3";
  if (p == "9" || p == "19") return "WebDAV";
  if (p.empty()) return "не указан";
  return "не SSH";
}

// `server_` is set only between the start and end of a Server, and `child_` names the element
// inside it whose text is being collected. Both are cleared when the Server ends, so nothing leaks
// into the next one.
class Reader final : public xml::Handler {
 public:
  void start(std::string_view raw, std::span<const xml::Attribute> attributes, bool empty) override {
    // end() ignores empty elements too; the two must agree or the folder stack would lose its
    // balance.
    if (empty) return;  // <Pass/>, <Server/>: nothing to read
    const std::string_view name = local_name(raw);
    if (name == "Folder") {
      // Pushed even though the name is still unknown: its text arrives later, and each end tag
      // pops one level.
      folders_.emplace_back();
    } else if (name == "Server") {
      server_.emplace();
      child_.reset();
    } else if (name == "FileZilla3") {
      seen_root_ = true;
    } else if (server_) {
      child_ = std::string(name);
      if (name == "Pass") {
        server_->pass_encoding.reset();
        for (const auto& a : attributes)
          if (a.name == "encoding") server_->pass_encoding = std::string(a.value);
      }
    }
  }

  void end(std::string_view raw, bool empty) override {
    if (empty) return;
    const std::string_view name = local_name(raw);
    if (name == "Folder") {
      if (!folders_.empty()) folders_.pop_back();
    } else if (name == "Server") {
      if (server_) {
        finish(*server_);
        if (auto pass = server_->children.find(std::string_view("Pass")); pass != server_->children.end())
          secure_wipe(pass->second);
      }
      server_.reset();
      child_.reset();
    } else {
      // Any end tag closes the current child, so in <Name>a<b>c</b>d</Name> the "a" goes to Name,
      // "c" to b, and "d" is dropped.
      child_.reset();
    }
  }

  // Appends, so a text delivered in several pieces is joined. Inside a Server, text outside a
  // child is ignored; otherwise it belongs to the innermost open folder.
  void text(std::string_view piece) override {
    if (server_) {
      if (child_) server_->children[*child_] += piece;
    } else if (!folders_.empty()) {
      folders_.back() += piece;
    }
  }

  bool seen_root() const { return seen_root_; }
  // Moves the result out, so it is meant to be called once, after reading has finished.
  ParseResult take() { return std::move(out_); }

 private:
  // Missing and blank children look the same to the caller. The view points into `s` and must not
  // outlive it.
  std::string_view child(const Server& s, std::string_view name) const {
    auto it = s.children.find(name);
    return it == s.children.end() ? std::string_view() : util::trim(it->second);
  }

  // Joins the open folders from the outside in, passing over blank names: "EU", " " and "Work"
  // give "EU/Work".
  std::optional<std::string> group() const {
    std::string g;
    for (const auto& f : folders_) {
      const std::string_view part = util::trim(f);
      if (part.empty()) continue;
      if (!g.empty()) g += '/';
      g += part;
    }
    if (g.empty()) return std::nullopt;
    return g;
  }

  // Without an encoding attribute the text is taken as it stands, untrimmed. An unknown encoding,
  // bad Base64, decoded bytes that are not UTF-8 or an empty password give none; the host is then
  // still imported, without a secret.
  std::optional<Secret> password(const Server& s) const {
    auto it = s.children.find(std::string_view("Pass"));
    if (it == s.children.end()) return std::nullopt;
    const std::string& raw = it->second;
    std::optional<Secret> out;
    if (!s.pass_encoding) {
      out = Secret(std::string_view(raw));
    } else if (*s.pass_encoding == "base64") {
      auto bytes = util::decode_base64(raw);
      if (!bytes) return std::nullopt;
      Secret decoded(as_text(*bytes));
      // The decoded bytes are wiped as soon as the Secret has been built from them, ahead of the
      // early return below.
      secure_wipe(bytes->data(), bytes->size());
      if (!util::is_utf8(decoded.view())) return std::nullopt;
      out = std::move(decoded);
    }
    if (out && out->empty()) return std::nullopt;
    return out;
  }

  // Every path adds exactly one record, to `skipped` or to `parsed`, and the first failed check
  // supplies the reason. An entry without a Name goes by its Host.
  void finish(Server& s) {
    std::string_view name = child(s, "Name");
    if (name.empty()) name = child(s, "Host");
    auto skip = [&](std::string reason) { out_.skipped.push_back({std::string(name), std::move(reason)}); };

    const std::string_view protocol = child(s, "Protocol");
    if (auto word = refused_protocol(protocol)) {
      skip(fmt::format("протокол {} — Quorl умеет только SSH и FTP", *word));
      return;
    }
    const bool sftp = protocol == "1";
    const std::string_view host = child(s, "Host");
    if (host.empty()) return skip("пустой адрес");
    std::string_view user = child(s, "User");
    if (user.empty()) {
      if (!sftp) user = "anonymous";
      else return skip("не указан пользователь");
    }
    const std::string_view keyfile = child(s, "Keyfile");
    const bool key_login = sftp && child(s, "Logontype") == "5";

    HostInput h;
    h.name = std::string(name);
    h.hostname = std::string(host);
    h.username = std::string(user);
    h.protocol = sftp ? Protocol::Sftp : Protocol::Ftp;
    h.group = group();
    // A key login never reads Pass, so such a host reports no secret even if the file holds one.
    if (key_login) {
      if (keyfile.empty()) return skip("вход по ключу, но путь к ключу не сохранён");
      h.authKind = AuthKind::Key;
      h.keyPath = std::string(keyfile);
    } else {
      h.authKind = AuthKind::Password;
      // With any other login the key path is kept, but the host still signs in by password.
      if (!keyfile.empty()) h.keyPath = std::string(keyfile);
      h.password = password(s);
    }
    const auto port = read_port(child(s, "Port"));
    // A missing, malformed, zero or too large port falls back to the default: "70000" on an SFTP
    // server becomes 22.
    h.port = port && *port != 0 ? *port : (sftp ? 22 : 21);
    const bool has_secret = h.password.has_value();
    out_.parsed.push_back(imported(std::move(h), has_secret));
  }

  std::vector<std::string> folders_;
  std::optional<Server> server_;
  std::optional<std::string> child_;
  bool seen_root_ = false;
  ParseResult out_;
};

}  // namespace

Result<ParseResult> parse(std::string_view text) {
  Reader reader;
  if (auto read = xml::read(text, reader); !read) return fail(read.error().wrap("файл не разбирается как XML"));
  // Checked after the whole text has been read. The element counts at any depth, but an empty
  // <FileZilla3/> does not, since start() ignores empty elements.
  if (!reader.seen_root()) return fail("в файле нет корневого элемента FileZilla3 — это не sitemanager.xml");
  return reader.take();
}

}  // namespace quorl::exchange::filezilla
