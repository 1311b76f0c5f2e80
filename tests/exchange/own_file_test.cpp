// The system's own host-list file: what a file reads as, what it is refused for, and the
// exact text an export writes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/exchange.hpp"
#include "exchange/own_file.hpp"
#include "support.hpp"

namespace quorl::exchange {
namespace {

using model::AuthKind;
using model::Host;
using model::HostInput;
using model::Protocol;
using testing::fixture;
using testing::secret;
using testing::stored;

// Gives "<read>" for an accepted file, so an unexpected success shows up as a plain mismatch of
// strings.
std::string error_of(std::string_view text) {
  auto r = read_own_file(text);
  return r ? std::string("<read>") : r.error().text();
}

// Hosts that are read have their fields trimmed, while a skipped entry keeps its name as it stood
// in the file, blanks and all: " no address ".
TEST(OwnFile, FixtureReadsIntoTrimmedHostsAndSkippedEntries) {
  auto r = read_own_file(fixture("hosts.json"));
  ASSERT_TRUE(r) << r.error().text();
  // The flag is true where any secret came along. A passphrase alone is enough, as in "web 1", and
  // so is an empty password, as in "files"; only the agent host has neither.
  const std::vector<Parsed> parsed{
      {HostInput{.name = "web 1", .hostname = "web1.example.com", .port = 2222, .username = "deploy",
                 .protocol = Protocol::Sftp, .authKind = AuthKind::Key, .keyPath = "~/.ssh/id_ed25519",
                 .group = "Прод", .tags = {"web", "eu"}, .passphrase = secret("pp")},
       true},
      {HostInput{.name = "10.0.0.5", .hostname = "10.0.0.5", .port = 22, .username = "root",
                 .authKind = AuthKind::Agent},
       false},
      {HostInput{.name = "files", .hostname = "ftp.example.com", .port = 21, .username = "anonymous",
                 .protocol = Protocol::Ftp, .authKind = AuthKind::Password, .password = secret("")},
       true},
      {HostInput{.name = "array form", .hostname = "arr.example.com", .port = 22, .username = "ann",
                 .authKind = AuthKind::Password, .password = secret("pw")},
       true},
  };
  EXPECT_EQ(r->parsed, parsed);
  const std::vector<Skipped> skipped{{" no address ", "пустой адрес"}, {"no user", "не указан пользователь"}};
  EXPECT_EQ(r->skipped, skipped);
}

// The kind is compared exactly, case included, and the message quotes what was found. Kind and
// version have messages of their own; problems with the JSON or its fields share a prefix followed
// by the cause.
TEST(OwnFile, RefusesWhatIsNotAHostListOfThisVersion) {
  EXPECT_EQ(error_of(R"({"kind":"hosts","version":1,"hosts":[]})"), "в файле лежит «hosts», а не список хостов Quorl");
  EXPECT_EQ(error_of(R"({"kind":"Quorl.Hosts","version":1,"hosts":[]})"),
            "в файле лежит «Quorl.Hosts», а не список хостов Quorl");
  EXPECT_EQ(error_of(R"({"kind":"quorl.hosts","version":2,"hosts":[]})"),
            "файл версии 2, а эта сборка понимает только 1");
  // The JSON reader's message travels as the cause.
  EXPECT_EQ(error_of(R"({"kind":"quorl.hosts","version":1})"),
            "файл не похож на выгрузку Quorl: missing field `hosts` at line 1 column 34");
  // A port must fit 16 bits, so 65535 is the largest and 70000 is refused instead of being cut
  // down. Column 82 is the last digit of that number, counted from one across both pieces of the
  // literal.
  EXPECT_EQ(error_of(R"({"kind":"quorl.hosts","version":1,"hosts":[{"name":"a","hostname":"h","port":70000,)"
                     R"("username":"u","authKind":"key"}]})"),
            "файл не похож на выгрузку Quorl: invalid value: integer `70000`, expected u16 at line 1 column 82");
  // An empty text, a root that is not an object, text after the object, a repeated key and an
  // unknown login kind. One bad entry like the last refuses the whole file and is not merely
  // skipped.
  for (std::string_view bad : {"", "[]", "{} x", R"({"kind":"quorl.hosts","kind":"quorl.hosts","version":1,"hosts":[]})",
                               R"({"kind":"quorl.hosts","version":1,"hosts":[{"name":"a","hostname":"h","port":1,)"
                               R"("username":"u","authKind":"telnet"}]})"}) {
    EXPECT_TRUE(error_of(bad).starts_with("файл не похож на выгрузку Quorl: ")) << bad << " -> " << error_of(bad);
  }
}

// Version 0 is accepted while version 2 is not: a lower number than the current 1 does not stop
// the reading. An empty list is a success.
TEST(OwnFile, VersionZeroAndAnEmptyListRead) {
  auto r = read_own_file(R"({"kind":"quorl.hosts","version":0,"hosts":[]})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->parsed.empty());
  EXPECT_TRUE(r->skipped.empty());
}

// Nothing is skipped here, unlike in the XML export: JSON can escape the line feed in "pa\nss" and
// the byte 0x01, so such secrets can be written. Quotes in the name and backslashes in the key
// path need escaping as well.
TEST(OwnFile, WriterGolden) {
  const std::vector<Export> entries{
      stored(Host{.id = "1", .name = "web", .hostname = "web.example.com", .port = 22, .username = "deploy",
                  .authKind = AuthKind::Agent}),
      stored(Host{.id = "2", .name = " db \"main\" ", .hostname = "db.example.com", .port = 2222, .username = "pg",
                  .protocol = Protocol::Sftp, .authKind = AuthKind::Key, .keyPath = "C:\\keys\\db",
                  .group = "Прод", .tags = {"a", "b"}},
             model::HostSecrets{secret("pa\nss"), secret("\x01")}),
      stored(Host{.id = "3", .name = "files", .hostname = "ftp.example.com", .port = 21, .username = "anon",
                  .protocol = Protocol::Ftp, .authKind = AuthKind::Password},
             model::HostSecrets{}),
  };
  const auto out = export_hosts(Format::Quorl, entries);
  EXPECT_EQ(out.content, fixture("golden/quorl-hosts.json"));
  EXPECT_EQ(out.count, 3u);
  EXPECT_TRUE(out.skipped.empty());
  // With no hosts the array stays on one line, and the text ends at the closing brace without a
  // line break.
  EXPECT_EQ(export_hosts(Format::Quorl, {}).content,
            "{\n  \"kind\": \"quorl.hosts\",\n  \"version\": 1,\n  \"hosts\": []\n}");
}

}  // namespace
}  // namespace quorl::exchange
