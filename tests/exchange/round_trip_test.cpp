// Write, then read back, per format, with hostile texts in every field a format carries:
// each host either comes back holding exactly what the format carries of it, or is left
// out with a reason where the format cannot hold the text. No text ever adds a line, an
// element or a value of its own to the file.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchange/exchange.hpp"
#include "exchange/sshconfig.hpp"
#include "support.hpp"
#include "util/text.hpp"

namespace quorl::exchange {
namespace {

using model::AuthKind;
using model::Host;
using model::HostInput;
using model::Protocol;
using testing::secret;
using testing::stored;

// Each text goes into each field in turn, so the texts must stay distinct even after a format
// trims or rewrites them as names. The byte order mark is a literal of its own because the b of
// "bom" would otherwise be read as another hex digit of the last escape.
const std::vector<std::string> kHostile{
    "&amp; <b> 'q' \"dq\" 100%",
    ".leading dot",
    "Ж non-ASCII \u2603 \U0001F511",
    "  blanks  around  ",
    "cr\rlf\nline\r\n",
    "tab\there",
    "back\\slash\\\\ \\\" end\\",
    "#hash",
    "=eq",
    "%d%%h",
    "<![CDATA[x]]> ]]>",
    "hex(1):00,00",
    "\"HostName\"=\"x\"",
    "[HKEY_LOCAL_MACHINE\\x]",
    "x\n    ProxyCommand touch /tmp/pwned",
    "x\r\n[HKEY_CURRENT_USER\\Software\\Other]",
    "\xEF\xBB\xBF" "bom",
    "Default Settings",
};

enum class Field { Name, Hostname, Username, KeyPath, Group, Tag, Password, Passphrase };
// cases() walks this list, so a field added to the enum is tested only once it also stands here.
constexpr Field kFields[] = {Field::Name,  Field::Hostname, Field::Username, Field::KeyPath,
                             Field::Group, Field::Tag,      Field::Password, Field::Passphrase};
const char* field_name(Field f) {
  // Indexed by the enum's value: the order must follow the declaration of Field.
  constexpr const char* names[] = {"name", "hostname", "username", "keyPath", "group", "tag", "password", "passphrase"};
  return names[static_cast<int>(f)];
}

// Keeps the field and the text beside the finished entry, because may_skip() judges by them and
// the failure messages quote them.
struct Case {
  Field field;
  std::string text;
  Export entry;
};

// One host per field and hostile text; the other fields hold plain values. Names are
// unique so that skipped entries can be told apart.
std::vector<Case> cases(AuthKind auth) {
  std::vector<Case> out;
  // Counts through both loops: with 18 texts, the first Hostname case gets n = 18 and so the name
  // "h18". In the Name cases the hostile text replaces that name.
  int n = 0;
  for (Field f : kFields) {
    for (const auto& t : kHostile) {
      Host h{.id = fmt::format("id{}", n), .name = fmt::format("h{}", n), .hostname = "host.example.com", .port = 2222,
             .username = "user", .authKind = auth, .keyPath = "/keys/id", .group = "grp", .tags = {"t"}};
      model::HostSecrets secrets{secret("pw"), secret("pp")};
      switch (f) {
        case Field::Name: h.name = t; break;
        case Field::Hostname: h.hostname = t; break;
        case Field::Username: h.username = t; break;
        case Field::KeyPath: h.keyPath = t; break;
        case Field::Group: h.group = t; break;
        // The second tag shows whether a hostile text swallows its neighbour or splits into
        // further tags.
        case Field::Tag: h.tags = {t, "t2"}; break;
        case Field::Password: secrets.password = secret(t); break;
        case Field::Passphrase: secrets.passphrase = secret(t); break;
      }
      ++n;
      out.push_back({f, t, stored(std::move(h), std::move(secrets))});
    }
  }
  return out;
}

std::string trimmed(std::string_view s) { return std::string(util::trim(s)); }

bool has_control(std::string_view s) {
  // The bytes are taken as unsigned, since with a signed char the bytes of UTF-8 letters would be
  // negative and count as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// What reading back must give for a written host, per format.
HostInput expected(Format f, const Export& e) {
  // Call this only for hosts that were written: it dereferences the secrets, key path, group and
  // alias without a check. cases() fills the first three, and round_trip() passes over skipped
  // hosts before it gets here.
  const Host& h = e.host;
  HostInput in;
  switch (f) {
    case Format::Quorl:
      // Only the name, address and user lose their outer blanks, so "  blanks  around  " comes
      // back as "blanks  around". Key path, group, tags and secrets must return byte for byte.
      in.name = trimmed(h.name).empty() ? trimmed(h.hostname) : trimmed(h.name);
      in.hostname = trimmed(h.hostname);
      in.username = trimmed(h.username);
      in.port = h.port;
      in.protocol = h.protocol;
      in.authKind = h.authKind;
      in.keyPath = h.keyPath;
      in.group = h.group;
      in.tags = h.tags;
      in.password = e.secrets->password;
      in.passphrase = e.secrets->passphrase;
      return in;
    case Format::Filezilla: {
      in.name = trimmed(h.name).empty() ? trimmed(h.hostname) : trimmed(h.name);
      in.hostname = trimmed(h.hostname);
      in.username = trimmed(h.username);
      in.port = h.port;
      const bool key = h.authKind == AuthKind::Key;
      in.authKind = key ? AuthKind::Key : AuthKind::Password;
      if (!trimmed(*h.keyPath).empty()) in.keyPath = trimmed(*h.keyPath);
      if (!trimmed(*h.group).empty()) in.group = trimmed(*h.group);
      // The password is expected only when the host does not use a key. Tags and the passphrase
      // are never set here, so a reader that returned them would fail the comparison.
      if (!key && !e.secrets->password->empty()) in.password = e.secrets->password;
      return in;
    }
    case Format::Sshconfig:
      // Compared with the alias and not the stored name: "#hash" has to come back as "hash".
      in.name = *sshconfig::alias(h.name);
      in.hostname = h.hostname;
      in.username = h.username;
      in.port = h.port;
      // The kind of login follows from the key path alone, whatever the stored host says. Group,
      // tags and secrets stay at their defaults because they do not come back from this format.
      in.authKind = h.keyPath->empty() ? AuthKind::Agent : AuthKind::Key;
      if (!h.keyPath->empty()) in.keyPath = h.keyPath;
      return in;
    case Format::Putty: {
      in.name = h.name;
      std::string address = trimmed(h.hostname);
      std::string user = h.username;
      if (const auto at = address.find('@'); at != std::string::npos) {
        user = address.substr(0, at);
        address.erase(0, at + 1);
      }
      in.hostname = address;
      in.username = trimmed(user);
      in.port = h.port;
      in.authKind = h.keyPath->empty() ? AuthKind::Agent : AuthKind::Key;
      if (!h.keyPath->empty()) in.keyPath = h.keyPath;
      return in;
    }
  }
  return in;
}

// Whether the format may leave this host out (and then must say why). Anything else must
// be written and read back.
bool may_skip(Format f, const Case& c) {
  switch (f) {
    case Format::Quorl:
    case Format::Filezilla: return false;
    case Format::Sshconfig:
      switch (c.field) {
        case Field::Hostname:
        case Field::Username: return true;  // every hostile text here holds OpenSSH syntax
        case Field::Name:
        // Other awkward characters are no excuse here, as the alias replaces them. The group is
        // never read back, yet a line break in it may still keep the host out.
        case Field::Group: return has_control(c.text);
        // This is leave to skip, not a duty: the writer does accept some paths with backslashes,
        // such as C:\Users\me\key.ppk.
        case Field::KeyPath: return has_control(c.text) || c.text.find_first_of("\"#%\\") != std::string::npos;
        default: return false;
      }
    // The one name that cannot be a session here. The match is exact, and round_trip() insists on
    // the skip instead of merely allowing it.
    case Format::Putty: return c.field == Field::Name && c.text == "Default Settings";
  }
  return false;
}

// Every line is one the format's writer makes itself.
void expect_only_own_lines(Format f, const std::string& content) {
  // Quorl's own format has no branch here and is judged by the comparison after reading back
  // alone.
  if (f == Format::Sshconfig) {
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t lf = content.find('\n', start);
      // The last line needs its line feed too. A failed ASSERT leaves only this function, so
      // round_trip() still goes on to parse the content.
      ASSERT_NE(lf, std::string::npos);
      const std::string_view line(content.data() + start, lf - start);
      // A text that broke out of its value would start a line with none of these beginnings, as "
      // ProxyCommand touch /tmp/pwned" does.
      const bool own = line.empty() || line.starts_with("# ") || line.starts_with("Host ") ||
                       line.starts_with("    HostName ") || line.starts_with("    Port ") ||
                       line.starts_with("    User ") || line.starts_with("    IdentityFile ");
      EXPECT_TRUE(own) << "[" << line << "]";
      EXPECT_EQ(line.find('\r'), std::string_view::npos) << line;
      start = lf + 1;
    }
  } else if (f == Format::Putty) {
    std::size_t start = 0;
    while (start < content.size()) {
      // Lines are cut at CR LF pairs only, so a lone CR or LF stays inside the line and is caught
      // by the check below.
      const std::size_t end = content.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      const std::string_view line(content.data() + start, end - start);
      // The session prefix is 55 characters long, its last backslash included. The search from 55
      // therefore looks at the session name alone, where one more backslash would open a nested
      // key.
      const bool own = line.empty() || line == "Windows Registry Editor Version 5.00" ||
                       (line.starts_with("[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\") &&
                        line.ends_with("]") && line.find('\\', 55) == std::string_view::npos) ||
                       line.starts_with("\"HostName\"=") || line.starts_with("\"PortNumber\"=dword:") ||
                       line == "\"Protocol\"=\"ssh\"" || line.starts_with("\"UserName\"=") ||
                       line.starts_with("\"PublicKeyFile\"=");
      EXPECT_TRUE(own) << "[" << line << "]";
      EXPECT_EQ(line.find_first_of("\r\n"), std::string_view::npos) << line;
      start = end + 2;
    }
  } else if (f == Format::Filezilla) {
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t lf = content.find('\n', start);
      ASSERT_NE(lf, std::string::npos);
      std::string_view line(content.data() + start, lf - start);
      // For an empty line or one of tabs only the search gives npos, which min() turns into the
      // line's length. Such a line becomes empty and fails the check for "<".
      line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
      EXPECT_TRUE(line.starts_with("<")) << line;
      EXPECT_EQ(line.find('\r'), std::string_view::npos) << line;
      start = lf + 1;
    }
  }
}

void round_trip(Format f, AuthKind auth) {
  const std::vector<Case> all = cases(auth);
  std::vector<Export> entries;
  for (const auto& c : all) entries.push_back(c.entry);
  const Exported out = export_hosts(f, entries);
  expect_only_own_lines(f, out.content);
  // Each host is either counted as written or listed as skipped, never both and never neither.
  EXPECT_EQ(out.count, all.size() - out.skipped.size());
  auto back = parse(f, out.content);
  ASSERT_TRUE(back) << back.error().text();
  // The reader may not refuse what the writer let through.
  EXPECT_TRUE(back->skipped.empty()) << text(f);

  // FileZilla writes hosts grouped by folder: entries are matched by name, which is
  // unique here in every format's form of it.
  std::map<std::string, std::string> skipped;
  for (const auto& s : out.skipped) skipped.emplace(s.name, s.reason);
  std::map<std::string, std::pair<HostInput, std::string>> wanted;
  for (const auto& c : all) {
    const std::string where = fmt::format("{} {} [{}]", text(f), field_name(c.field), c.text);
    // Skipped entries carry the stored name, so the lookup uses that and not the format's form of
    // it.
    if (auto it = skipped.find(c.entry.host.name); it != skipped.end()) {
      EXPECT_TRUE(may_skip(f, c)) << where << ": " << it->second;
      EXPECT_FALSE(it->second.empty()) << where;
      continue;
    }
    // For the other formats may_skip() only permits a skip, but a PuTTY session called "Default
    // Settings" must not be written at all.
    EXPECT_FALSE(may_skip(f, c) && f == Format::Putty) << where << " must be skipped";
    HostInput want = expected(f, c.entry);
    // Copied first, because want is moved away in the same call that uses the name as key.
    const std::string name = want.name;
    // Two hosts whose names become equal in the format could not be told apart below, so that
    // counts as a failure of the test data.
    EXPECT_TRUE(wanted.emplace(name, std::pair{std::move(want), where}).second) << "name twice: " << name;
  }
  for (const Parsed& p : back->parsed) {
    auto it = wanted.find(p.host.name);
    if (it == wanted.end()) {
      ADD_FAILURE() << text(f) << ": read back a host nobody wrote: " << ::testing::PrintToString(p);
      continue;
    }
    EXPECT_EQ(p.host, it->second.first) << it->second.second;
    // Matched hosts are taken out. A host read back twice then shows up as one nobody wrote, and
    // whatever is left at the end was lost.
    wanted.erase(it);
  }
  for (const auto& [name, want] : wanted) ADD_FAILURE() << want.second << ": written but not read back";
}

TEST(RoundTrip, OwnFile) {
  round_trip(Format::Quorl, AuthKind::Password);
  round_trip(Format::Quorl, AuthKind::Key);
}

TEST(RoundTrip, FileZilla) {
  // Both kinds are needed: the password is expected back only in the first run, and the key kind
  // only in the second.
  round_trip(Format::Filezilla, AuthKind::Password);
  round_trip(Format::Filezilla, AuthKind::Key);
}

TEST(RoundTrip, OpenSshConfig) { round_trip(Format::Sshconfig, AuthKind::Key); }

TEST(RoundTrip, RegistryExport) { round_trip(Format::Putty, AuthKind::Key); }

TEST(RoundTrip, OpenSshKeepsPlainValuesOfEveryField) {
  // The hostile texts above all hold some OpenSSH syntax in the address or user; plain
  // values outside ASCII must still go through.
  const auto out = export_hosts(
      Format::Sshconfig,
      {stored(Host{.name = "Ж&<'>.x", .hostname = "пример.рф", .port = 22, .username = "Вася&<>.@",
                   .authKind = AuthKind::Key, .keyPath = "~/ключи/мой ключ 'x'", .group = "#1 & <2>"})});
  ASSERT_EQ(out.count, 1u);
  const auto back = sshconfig::parse(out.content);
  ASSERT_EQ(back.parsed.size(), 1u);
  // Only the name changes: the four characters & < ' > each become a dash while the dot stays. The
  // group is missing because it is not read back.
  EXPECT_EQ(back.parsed[0].host,
            (HostInput{.name = "Ж----.x", .hostname = "пример.рф", .port = 22, .username = "Вася&<>.@",
                       .authKind = AuthKind::Key, .keyPath = "~/ключи/мой ключ 'x'"}));
}

}  // namespace
}  // namespace quorl::exchange
