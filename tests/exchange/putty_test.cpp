// The registry export of the Windows SSH client: the reader over a fixture, registry
// strings both ways, and the writer's bytes (a value with a line break goes out in hex).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/exchange.hpp"
#include "exchange/putty.hpp"
#include "support.hpp"

namespace quorl::exchange {
namespace {

using model::AuthKind;
using model::Host;
using model::HostInput;
using model::Protocol;
using testing::fixture;
using testing::stored;

// Given both when the address is missing and when nothing usable is left of it, as the entry
// "trailing-at" expects below.
constexpr std::string_view kNoAddress = "не задан адрес — PuTTY спрашивал бы его при запуске";
constexpr std::string_view kNoUser = "не задан пользователь — PuTTY спрашивал бы его при входе";

// The flag is false for each session, since none of the expected hosts has a password or
// passphrase.
TEST(Putty, FixtureReadsSessionsUnderTheSessionsKey) {
  auto r = putty::parse(fixture("putty.reg"));
  ASSERT_TRUE(r) << r.error().text();
  const std::vector<Parsed> parsed{
      {HostInput{.name = "My Server", .hostname = "myserver.example.com", .port = 22, .username = "admin",
                 .authKind = AuthKind::Key, .keyPath = "C:\\Users\\me\\key.ppk"},
       false},
      {HostInput{.name = "100%", .hostname = "10.0.0.5", .port = 80, .username = "ops", .authKind = AuthKind::Agent},
       false},
      {HostInput{.name = "cyrillic", .hostname = "прод.рф", .port = 22, .username = "u", .authKind = AuthKind::Agent},
       false},
      {HostInput{.name = "continued", .hostname = "cont.e", .port = 22, .username = "cont",
                 .authKind = AuthKind::Agent},
       false},
  };
  EXPECT_EQ(r->parsed, parsed);
  // A foreign protocol is named in its reason. The entries without an address or a user are
  // skipped too, because a host needs both to be stored.
  const std::vector<Skipped> skipped{
      {"telnet", "сессия по протоколу telnet — Orvanel ходит только по SSH"},
      {"noaddress", std::string(kNoAddress)},
      {"trailing-at", std::string(kNoAddress)},
      {"nouser", std::string(kNoUser)},
  };
  EXPECT_EQ(r->skipped, skipped);
}

// A byte-order mark and an empty line may come before the header, and the last part of the
// registry key becomes the session's name. The header itself is matched with its case, so
// "regedit4" is refused.
TEST(Putty, HeadersAndRefusal) {
  auto r = putty::parse("\xEF\xBB\xBF\r\nREGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\a]\r\n"
                        "\"HostName\"=\"h\"\r\n\"UserName\"=\"u\"\r\n");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->parsed.size(), 1u);
  EXPECT_EQ(r->parsed[0].host.name, "a");
  for (std::string_view text : {"", "regedit4", "[HKEY_CURRENT_USER]", "{\"kind\": \"quorl.hosts\"}"}) {
    auto bad = putty::parse(text);
    ASSERT_FALSE(bad) << text;
    EXPECT_EQ(bad.error().text(), "файл не похож на выгрузку реестра");
  }
}

// Here nullopt means the value is not a string at all, which differs from a string that is empty.
struct ValueCase {
  std::string_view value;
  std::optional<std::string> text;
};

// Hex values are UTF-16 with the low byte first, so 41,00 is the unit 0x0041, an A. The units
// 3d,d8 and 11,de are the pair D83D DE11, which joins into U+1F611.
TEST(Putty, ReadingRegistryStrings) {
  // Quoted strings are read leniently: a missing closing quote is tolerated, a backslash at the
  // very end is dropped, and one before an ordinary letter just disappears. In the case with zz
  // the bytes left are 41 00 42 00 43, and the lone 43 makes no unit.
  const ValueCase cases[] = {
      {"\"plain\"", "plain"},
      {"\"a\\\\b\\\"c\"", "a\\b\"c"},
      {"\"\"", ""},
      {"\"", ""},
      {"\"open", "open"},
      {"\"end\\", "end"},
      {"\"\\x\"", "x"},
      {"hex(1):41,00,42,00", "AB"},
      {"hex(2):41,00,00,00,42,00", "A"},     // stops at the zero unit
      {"hex(1):41,00,zz, +42 ,00,43", "AB"},  // unreadable pieces dropped, an odd last byte too
      {"hex(1):3d,d8,11,de,00,00", "\U0001F611"},
      {"hex(1):3d,d8,41,00", "\uFFFDA"},  // unpaired surrogate
      {"hex(1):", ""},
      {"dword:00000001", std::nullopt},
      {"hex:41,00", std::nullopt},
      {"plain", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(putty::read_value(c.value), c.text) << c.value;
}

TEST(Putty, PortsProtocolsAndAddresses) {
  // Places the given lines under one session named "s". Each text must begin on a fresh line of
  // its own, and the header is valid here, so the result can be dereferenced.
  auto session = [](std::string_view values) {
    auto r = putty::parse(std::string("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\s]\n") +
                          std::string(values));
    EXPECT_TRUE(r);
    return *r;
  };
  // The number is hexadecimal, and blanks and a plus sign are tolerated: ffff is 65535, the
  // highest port.
  EXPECT_EQ(session("\"HostName\"=\"h\"\n\"UserName\"=\"u\"\n\"PortNumber\"=dword: +ffff \n").parsed.at(0).host.port,
            65535);
  // Nine hex digits do not fit a 32-bit dword, so the value is ignored and the default port 22
  // stands.
  EXPECT_EQ(session("\"HostName\"=\"h\"\n\"UserName\"=\"u\"\n\"PortNumber\"=dword:123456789\n").parsed.at(0).host.port,
            22);
  // The type word is matched with its case. Read as a dword, 50 would be port 80; as DWORD it is
  // not recognised and 22 remains.
  EXPECT_EQ(session("\"HostName\"=\"h\"\n\"UserName\"=\"u\"\n\"PortNumber\"=DWORD:00000050\n").parsed.at(0).host.port,
            22);
  // A user written into the address wins over UserName.
  EXPECT_EQ(session("\"HostName\"=\"admin@h\"\n\"UserName\"=\"other\"\n").parsed.at(0).host.username, "admin");
  // An empty user before the @ still counts as given: it does not fall back to "other", so the
  // session is skipped for having no user.
  EXPECT_EQ(session("\"HostName\"=\"@h\"\n\"UserName\"=\"other\"\n").skipped,
            (std::vector<Skipped>{{"s", std::string(kNoUser)}}));
  EXPECT_EQ(session("\"HostName\"=\"h\"\n\"UserName\"=\"u\"\n\"Protocol\"=\"raw\"\n").skipped,
            (std::vector<Skipped>{{"s", "сессия по протоколу raw — Orvanel ходит только по SSH"}}));
  // An unreadable Protocol is no Protocol: ssh.
  EXPECT_EQ(session("\"HostName\"=\"h\"\n\"UserName\"=\"u\"\n\"Protocol\"=dword:1\n").parsed.size(), 1u);
}

// Only the FTP host is left out. The user name with a line break is kept, because the hex form can
// carry it without starting a new line in the file.
TEST(Putty, WriterGolden) {
  const std::vector<Export> entries{
      stored(Host{.name = "web.1", .hostname = "web.example.com", .port = 22, .username = "deploy",
                  .authKind = AuthKind::Key, .keyPath = "C:\\keys\\a b.ppk"}),
      stored(Host{.name = ".hidden a%b", .hostname = "h\"q", .port = 2222, .username = "root"}),
      stored(Host{.name = "files", .hostname = "ftp.example.com", .port = 21, .username = "u",
                  .protocol = Protocol::Ftp}),
      stored(Host{.name = "Ж", .hostname = "пр", .port = 22, .username = "u\r\nevil"}),
  };
  const auto out = export_hosts(Format::Putty, entries);
  EXPECT_EQ(out.content, fixture("golden/putty-sessions.reg"));
  EXPECT_EQ(out.count, 3u);
  EXPECT_EQ(out.skipped, (std::vector<Skipped>{{"files", "FTP — PuTTY по нему не ходит"}}));
  // With no sessions only the header line is written, ending in a carriage return and line feed.
  EXPECT_EQ(export_hosts(Format::Putty, {}).content, "Windows Registry Editor Version 5.00\r\n");
}

// Session names are percent-encoded byte by byte. A dot is encoded only at the start of a name, so
// "a.b" is unchanged while ".a" becomes "%2Ea"; a tilde passes through.
TEST(Putty, SessionNamesAndStrings) {
  EXPECT_EQ(putty::session_name("a b"), "a%20b");
  EXPECT_EQ(putty::session_name("a.b"), "a.b");
  EXPECT_EQ(putty::session_name(".a"), "%2Ea");
  EXPECT_EQ(putty::session_name("*?\\%\t\x7f~"), "%2A%3F%5C%25%09%7F~");
  // A byte below 0x20 never stands between quotation marks, where it would end the line.
  for (std::string_view text : {"a\nb", "a\rb", "\x1b", "tab\there", "\x7f"}) {
    const std::string written = putty::reg_string(text);
    // The byte 0x7F takes the hex form too, although it would not end a line.
    EXPECT_TRUE(written.starts_with("hex(1):")) << written;
    EXPECT_EQ(written.find_first_of("\r\n\""), std::string::npos) << written;
    // Reading must undo writing exactly, whichever form the writer chose.
    EXPECT_EQ(putty::read_value(written), std::string(text));
  }
  // Printable text stays between quotation marks, with each backslash and each quote inside
  // escaped by a backslash.
  EXPECT_EQ(putty::reg_string("C:\\a \"b\""), "\"C:\\\\a \\\"b\\\"\"");
}

}  // namespace
}  // namespace quorl::exchange
