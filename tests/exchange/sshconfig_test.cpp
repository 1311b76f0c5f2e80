// The OpenSSH client configuration: the reader over a fixture, aliases, and the writer's
// bytes with the hosts it must leave out rather than write a line OpenSSH reads otherwise.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/exchange.hpp"
#include "exchange/sshconfig.hpp"
#include "support.hpp"

namespace quorl::exchange {
namespace {

using model::AuthKind;
using model::Host;
using model::HostInput;
using model::Protocol;
using testing::fixture;
using testing::stored;

// The reader's reason for a block without User. It is compared byte for byte, so a change of
// wording has to be made in both places.
constexpr std::string_view kNoUser = "не указан User — ssh брал бы имя текущей учётной записи";

TEST(SshConfig, FixtureReadsHostBlocks) {
  const auto r = sshconfig::parse(fixture("ssh_config"));
  // Order counts in the comparison. A block without HostName takes its alias as the address, a
  // missing port becomes 22, and a key path decides between Key and Agent. The false in each entry
  // is has_secret.
  const std::vector<Parsed> parsed{
      {HostInput{.name = "db", .hostname = "db.internal", .port = 22, .username = "postgres",
                 .authKind = AuthKind::Agent},
       false},
      {HostInput{.name = "web", .hostname = "web2.example.com", .port = 2200, .username = "deploy",
                 .authKind = AuthKind::Key, .keyPath = "~/.ssh/my key"},
       false},
      {HostInput{.name = "noname-user", .hostname = "noname-user", .port = 22, .username = "ann",
                 .authKind = AuthKind::Agent},
       false},
      {HostInput{.name = "tabbed", .hostname = "tabbed", .port = 22, .username = "tab", .authKind = AuthKind::Agent},
       false},
  };
  EXPECT_EQ(r.parsed, parsed);
  // A block without a user is reported with its reason and does not get an invented user name.
  EXPECT_EQ(r.skipped, (std::vector<Skipped>{{"nouser", std::string(kNoUser)}}));
}

TEST(SshConfig, TextsWithoutUsableBlocksReadAsEmptyLists) {
  // Wildcard and negated patterns name no single host, so they are passed over without a skipped
  // entry. Comments and text of another format likewise give two empty lists and not an error.
  for (std::string_view text : {"", "Host *\n  User x\n", "# Host web\n", "{\"kind\": 1}", "Host !a b?\nUser u\n"}) {
    const auto r = sshconfig::parse(text);
    EXPECT_TRUE(r.parsed.empty()) << text;
    EXPECT_TRUE(r.skipped.empty()) << text;
  }
}

TEST(SshConfig, PortsAndIdentities) {
  // Ports 0, x1 and 65536 all fall back to 22, while 65535 is the highest one accepted.
  const auto r = sshconfig::parse(
      "Host a\nUser u\nPort 0\n"
      "Host b\nUser u\nPort x1\n"
      "Host c\nUser u\nPort 2222\nPort 65536\n"
      "Host d\nUser u\nPort 65535\nIdentityFile \"\"\"/k\"\n");
  ASSERT_EQ(r.parsed.size(), 4u);
  EXPECT_EQ(r.parsed[0].host.port, 22);
  EXPECT_EQ(r.parsed[1].host.port, 22);
  EXPECT_EQ(r.parsed[2].host.port, 22);  // a later unreadable Port clears the earlier one
  EXPECT_EQ(r.parsed[3].host.port, 65535);
  // The argument is an empty quoted piece directly followed by "/k" in quotes; the pieces join
  // into one path.
  EXPECT_EQ(r.parsed[3].host.keyPath, "/k");
}

// An empty optional means the name is refused, which differs from a name that has nothing usable
// left and becomes "host".
struct AliasCase {
  std::string_view name;
  std::optional<std::string> alias;
};

TEST(SshConfig, AliasesAreSinglePatternsAnOpenSshCommandLineAccepts) {
  // The name is trimmed, then each unsuitable character becomes one dash, so "db 1 (prod)" gives
  // "db-1--prod-" with two dashes for the blank and the bracket. Leading dashes and equals signs
  // are dropped last: "(a)" turns into "-a-" and then "a-". Control characters are looked for
  // before the trimming, so " a\n" is refused although a trim would remove the line feed.
  const AliasCase cases[] = {
      {"web.1", "web.1"},
      {".hidden", ".hidden"},
      {"  db 1 (prod)  ", "db-1--prod-"},
      {"a\tb\u00a0c\u3000d", "a-b-c-d"},
      {"a!b\"c#d*e?f", "a-b-c-d-e-f"},
      {"it's $x;y&z<a>b|c{d}e,f@g`h\\i", "it-s--x-y-z-a-b-c-d-e-f-g-h-i"},
      {"Ж.сервер%1=2:3", "Ж.сервер%1=2:3"},
      {"-x", "x"},
      {"=-=x", "x"},
      {"(a)", "a-"},
      {"   ", "host"},
      {"", "host"},
      {"--", "host"},
      {"a\nb", std::nullopt},
      {"a\rb", std::nullopt},
      {"a\x7f", std::nullopt},
      {"a\u0085b", std::nullopt},  // NEL: white space, but a control character first
      {" a\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sshconfig::alias(c.name), c.alias) << c.name;
}

TEST(SshConfig, WriterGolden) {
  // Between them the entries cover a name that needs an alias, a protocol the format cannot
  // describe, a blank name that falls back to "host", a secret that must not reach the file, and a
  // key login with an empty path.
  const std::vector<Export> entries{
      stored(Host{.name = "db 1 (prod)", .hostname = "db.example.com", .port = 22, .username = "pg",
                  .authKind = AuthKind::Key, .keyPath = "/keys/my key", .group = " Прод ", .tags = {"t"}}),
      stored(Host{.name = "files", .hostname = "ftp.example.com", .port = 21, .username = "u",
                  .protocol = Protocol::Ftp}),
      stored(Host{.name = "   ", .hostname = "10.0.0.1", .port = 2200, .username = "root",
                  .authKind = AuthKind::Key, .keyPath = "~/.ssh/id"},
             model::HostSecrets{testing::secret("never written"), std::nullopt}),
      stored(Host{.name = "Ж.web", .hostname = "пример.рф", .port = 22, .username = "ann", .authKind = AuthKind::Key,
                  .keyPath = ""}),
  };
  const auto out = export_hosts(Format::Sshconfig, entries);
  // The comparison is of whole bytes, so any change to the writer's layout, blank lines or
  // comments means updating the golden file as well.
  EXPECT_EQ(out.content, fixture("golden/config"));
  // Four hosts go in and the FTP one is left out.
  EXPECT_EQ(out.count, 3u);
  EXPECT_EQ(out.skipped, (std::vector<Skipped>{{"files", "FTP — конфиг OpenSSH такие хосты не описывает"}}));
  // With no hosts the file still holds its heading line.
  EXPECT_EQ(export_hosts(Format::Sshconfig, {}).content, "# Выгружено из Quorl\n");
}

// The reason is the full text the person sees, not a fragment of it.
struct RefusedCase {
  Host host;
  std::string reason;
};

TEST(SshConfig, HostsOpenSshWouldReadOtherwiseAreSkippedNeverWritten) {
  // The expected reasons are put together from the field, the finding and one of these two
  // endings.
  const std::string control = " есть управляющий символ (перевод строки или другой) — в конфиг OpenSSH его не записать";
  const std::string otherwise = " — OpenSSH прочёл бы его иначе";
  // Each case spoils a single field, so the reason can only come from that one. A no-break space
  // counts as a space, and "=" is refused here at the start of the address. The path "C:\my keys\"
  // needs quotes for its blank, and its last backslash would then stand right before the closing
  // quote; "C:\keys\" needs no quotes and is written in the test below.
  const RefusedCase cases[] = {
      {Host{.name = "evil\nProxyCommand touch /tmp/x", .hostname = "h", .username = "u"}, "в имени" + control},
      {Host{.name = "n", .hostname = "h\r\n    ProxyCommand touch /tmp/x", .username = "u"}, "в адресе" + control},
      {Host{.name = "n", .hostname = "h", .username = "u\x1b[0m"}, "в имени пользователя" + control},
      {Host{.name = "n", .hostname = "h", .username = "u", .group = "g\nLocalCommand id"}, "в группе" + control},
      {Host{.name = "n", .hostname = "h", .username = "u", .keyPath = "/k\n"}, "в пути к ключу" + control},
      {Host{.name = "n", .hostname = "", .username = "u"}, "пустой адрес"},
      {Host{.name = "n", .hostname = "h", .username = ""}, "не указан пользователь"},
      {Host{.name = "n", .hostname = "h h", .username = "u"}, "в адресе есть пробел" + otherwise},
      {Host{.name = "n", .hostname = "fe80::1%eth0", .username = "u"}, "в адресе есть «%»" + otherwise},
      {Host{.name = "n", .hostname = "h", .username = "a\"b"}, "в имени пользователя есть кавычка" + otherwise},
      {Host{.name = "n", .hostname = "h", .username = "it's"}, "в имени пользователя есть кавычка" + otherwise},
      {Host{.name = "n", .hostname = "h#1", .username = "u"}, "в адресе есть «#»" + otherwise},
      {Host{.name = "n", .hostname = "=h", .username = "u"}, "в адресе есть «=» в начале" + otherwise},
      {Host{.name = "n", .hostname = "h", .username = "u\u00a0"}, "в имени пользователя есть пробел" + otherwise},
      {Host{.name = "n", .hostname = "h", .username = "dom\\\\u"},
       "в имени пользователя есть обратная косая черта перед спецсимволом" + otherwise},
      {Host{.name = "n", .hostname = "h", .username = "u", .keyPath = "/k/%d"}, "в пути к ключу есть «%»" + otherwise},
      {Host{.name = "n", .hostname = "h", .username = "u", .keyPath = "/k/\"x\""}, "в пути к ключу есть кавычка" + otherwise},
      {Host{.name = "n", .hostname = "h", .username = "u", .keyPath = "C:\\my keys\\"},
       "в пути к ключу есть обратная косая черта в конце" + otherwise},
  };
  for (const auto& c : cases) {
    const auto out = sshconfig::write({stored(c.host)});
    EXPECT_EQ(out.count, 0u) << c.reason;
    // The entry keeps the stored name unchanged, line breaks included, and not an alias made from
    // it.
    EXPECT_EQ(out.skipped, (std::vector<Skipped>{{c.host.name, c.reason}}));
    // A refused host leaves no trace, neither a Host line nor part of a block.
    EXPECT_EQ(out.content, "# Выгружено из Quorl\n") << c.reason;
  }
}

TEST(SshConfig, KeyPathsAreQuotedWhereOpenSshWouldSplitThem) {
  // A blank or an apostrophe brings double quotes around the path, and outer blanks are kept
  // inside them. Backslashes before ordinary characters stay single. An apostrophe is thus fine in
  // a path, although the same character in a user name is refused above.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/k/id", "    IdentityFile /k/id\n"},
      {"/k/my key", "    IdentityFile \"/k/my key\"\n"},
      {"/k/it's", "    IdentityFile \"/k/it's\"\n"},
      {" /k ", "    IdentityFile \" /k \"\n"},
      {"C:\\Users\\me\\key.ppk", "    IdentityFile C:\\Users\\me\\key.ppk\n"},
      {"C:\\keys\\", "    IdentityFile C:\\keys\\\n"},
  };
  for (const auto& [path, line] : cases) {
    const auto out = sshconfig::write(
        {stored(Host{.name = "k", .hostname = "h", .username = "u", .authKind = AuthKind::Key, .keyPath = std::string(path)})});
    EXPECT_EQ(out.count, 1u) << path;
    // Works because IdentityFile is the last line of a block and this file holds only one host.
    EXPECT_TRUE(out.content.ends_with(line)) << out.content;
    const auto back = sshconfig::parse(out.content);
    ASSERT_EQ(back.parsed.size(), 1u) << path;
    // The quotes belong to the file and not to the value, so the path must come back exactly as it
    // was stored.
    EXPECT_EQ(back.parsed[0].host.keyPath, path);
  }
}

}  // namespace
}  // namespace quorl::exchange
