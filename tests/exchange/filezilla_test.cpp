// The site-manager XML file: the reader over a fixture, documents it refuses (DOCTYPEs
// among them: no entity is ever declared, expanded or fetched), and the writer's bytes.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchange/exchange.hpp"
#include "exchange/filezilla.hpp"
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

// Folds a parse outcome into one string that can be compared: the error text of a refusal, or
// "<read>" for an accepted document. A test that expects a refusal then fails with a readable
// mismatch instead of asking a successful result for its error.
std::string error_of(std::string_view text) {
  auto r = filezilla::parse(text);
  return r ? std::string("<read>") : r.error().text();
}

// Tail shared by the skip reasons for protocols outside SSH and FTP. It carries its own leading
// blank and dash, so "протокол S3" plus this gives the whole reason with nothing to add between
// them.
constexpr std::string_view kQuorlReason = " — Quorl умеет только SSH и FTP";

// Both lists are compared as whole vectors, so the order and number of entries matter as much as
// their fields. A server has to turn up in exactly the expected list.
TEST(FileZilla, FixtureReadsServersWithFoldersAndPasswords) {
  auto r = filezilla::parse(fixture("sitemanager.xml"));
  ASSERT_TRUE(r) << r.error().text();
  // In this list the flag after each input is true exactly where a password was recovered: "Top &
  // level" and "clear". The entry "bad base64" stays a readable host with no password and a false
  // flag; it is not moved to the skipped ones.
  const std::vector<Parsed> parsed{
      {HostInput{.name = "Top & level", .hostname = "sftp.example.com", .port = 2222, .username = "deploy",
                 .authKind = AuthKind::Password, .password = secret("secret &amp; \u00e9")},
       true},
      {HostInput{.name = "ftp.example.com", .hostname = "ftp.example.com", .port = 21, .username = "anonymous",
                 .protocol = Protocol::Ftp, .authKind = AuthKind::Password, .group = "Outer/Inner"},
       false},
      {HostInput{.name = "keyed", .hostname = "key.example.com", .port = 22, .username = "ann",
                 .authKind = AuthKind::Key, .keyPath = "/home/ann/.ssh/id_rsa", .group = "Outer"},
       false},
      {HostInput{.name = "clear", .hostname = "plain.example.com", .port = 22, .username = "bob",
                 .authKind = AuthKind::Password, .group = "Outer", .password = secret("clear text")},
       true},
      {HostInput{.name = "bad base64", .hostname = "bad64.example.com", .port = 22, .username = "carl",
                 .authKind = AuthKind::Password},
       false},
  };
  EXPECT_EQ(r->parsed, parsed);
  // Reasons fall into separate kinds: an unsupported protocol, then an empty address, a missing
  // user and a key login without a key path. A protocol that is absent ("не указан") and one that
  // is present but not SSH ("не SSH") are told apart.
  const std::vector<Skipped> skipped{
      {"web dav", "протокол HTTP" + std::string(kQuorlReason)},
      {"webdav", "протокол WebDAV" + std::string(kQuorlReason)},
      {"s3.example.com", "протокол S3" + std::string(kQuorlReason)},
      {"no protocol", "протокол не указан" + std::string(kQuorlReason)},
      {"odd", "протокол не SSH" + std::string(kQuorlReason)},
      {"empty host", "пустой адрес"},
      {"no user", "не указан пользователь"},
      {"no key", "вход по ключу, но путь к ключу не сохранён"},
  };
  EXPECT_EQ(r->skipped, skipped);
}

// Elements are matched by local name: the first server uses the fz prefix throughout, the second
// has none, and both are found inside the same fz:Servers.
TEST(FileZilla, NamespacesReferencesAndCdata) {
  auto r = filezilla::parse(
      "<fz:FileZilla3 xmlns:fz=\"urn:x\"><fz:Servers>"
      "<fz:Server><fz:Host>h.example.com</fz:Host><fz:Protocol> 1 </fz:Protocol><fz:User>u</fz:User>"
      "<fz:Port>+2200</fz:Port><fz:Name>a&#10;b &#x416;&lt;</fz:Name></fz:Server>"
      // CDATA sections are not read: this server has no address.
      "<Server><Host><![CDATA[cdata.example.com]]></Host><Protocol>1</Protocol><Name>cdata</Name></Server>"
      "</fz:Servers></fz:FileZilla3>");
  // This has to be an assertion and not an expectation, because the lines below dereference r.
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->parsed.size(), 1u);
  // Character references are resolved in the text: &#10; is a real line break that stays inside
  // the name, &#x416; is Ж and &lt; is a plain <.
  EXPECT_EQ(r->parsed[0].host.name, "a\nb Ж<");
  // Number parsing accepts a leading plus, so "+2200" is 2200. The protocol " 1 " in the same
  // server shows that blanks around a number are tolerated too.
  EXPECT_EQ(r->parsed[0].host.port, 2200);
  // This server has no User element either, yet the reason names the address: the address is
  // checked before the user, and one reason is given per server.
  EXPECT_EQ(r->skipped, (std::vector<Skipped>{{"cdata", "пустой адрес"}}));
}

// A site manager without servers is a successful read with nothing in it. That differs from an
// empty text, which is refused as XML.
TEST(FileZilla, AnEmptyDocumentReadsAsTwoEmptyLists) {
  auto r = filezilla::parse("<?xml version=\"1.0\"?>\n<FileZilla3 version=\"3\"><Servers/></FileZilla3>");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->parsed.empty());
  EXPECT_TRUE(r->skipped.empty());
}

// There are two kinds of refusal. Well-formed XML with another root gets a message about the root
// element, while text that is not well formed gets the XML prefix followed by the parser's own
// cause.
TEST(FileZilla, RefusesBrokenDocumentsAndOtherXml) {
  EXPECT_EQ(error_of("<?xml version=\"1.0\"?><Other><Server/></Other>"),
            "в файле нет корневого элемента FileZilla3 — это не sitemanager.xml");
  // In order: an unclosed element, a declaration with no root, no text at all, an undeclared
  // entity, a second root element and a control byte. The causes differ, so only the common prefix
  // is compared.
  for (std::string_view broken : {"<FileZilla3><Servers></FileZilla3>", "<?xml version=\"1.0\"?>", "",
                                  "<FileZilla3>&nosuch;</FileZilla3>", "<FileZilla3></FileZilla3><second/>",
                                  "<FileZilla3>\x01</FileZilla3>"}) {
    EXPECT_TRUE(error_of(broken).starts_with("файл не разбирается как XML: ")) << broken << " -> " << error_of(broken);
  }
  EXPECT_EQ(error_of("<FileZilla3>\n  <Servers>\n</FileZilla3>"),
            "файл не разбирается как XML: mismatched tag (строка 3, столбец 3)");
}

// Each document must give the same exact message, which has no line or column. If the parser went
// past the DOCTYPE, the outcome would be another error or a read document, and the comparison
// would fail.
TEST(FileZilla, DocumentsWithADoctypeAreRefusedBeforeAnyEntityIsRead) {
  const std::string refused = "файл не разбирается как XML: объявление DOCTYPE не принимается: в списках хостов его не бывает";
  // In the first document each level repeats the one before ten times: a is 10 characters, b 100,
  // c 1000, d 10000 and e 100000. The growth is kept small, but the refusal must come before any
  // of it.
  const std::string_view documents[] = {
      // Entity expansion ("billion laughs").
      "<?xml version=\"1.0\"?>\n<!DOCTYPE FileZilla3 [\n<!ENTITY a \"aaaaaaaaaa\">\n"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n]>\n"
      "<FileZilla3><Servers><Server><Host>&e;</Host><Protocol>1</Protocol><User>u</User></Server></Servers></FileZilla3>",
      // An external entity naming a local file.
      "<?xml version=\"1.0\"?>\n<!DOCTYPE FileZilla3 [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
      "<FileZilla3><Servers><Server><Host>&x;</Host><Protocol>1</Protocol><User>u</User></Server></Servers></FileZilla3>",
      // An external DTD and a parameter entity.
      "<!DOCTYPE FileZilla3 SYSTEM \"http://127.0.0.1:9/fz.dtd\"><FileZilla3/>",
      "<!DOCTYPE FileZilla3 [<!ENTITY % p SYSTEM \"file:///etc/hostname\"> %p;]><FileZilla3/>",
      // A bare DOCTYPE too: the files this reads never have one.
      "<!DOCTYPE FileZilla3><FileZilla3></FileZilla3>",
  };
  for (std::string_view doc : documents) EXPECT_EQ(error_of(doc), refused) << doc;
}

// Five hosts go in and four come out. The bell character 0x07 cannot appear in XML 1.0, so that
// host is skipped, while tab, carriage return and line feed are allowed and "line\tbreak\r\n" is
// written.
TEST(FileZilla, WriterGolden) {
  // The groups " Прод " and "Прод" differ only in the blanks around them and are separated by
  // another host, so the expected bytes also settle how groups are matched and ordered.
  const std::vector<Export> entries{
      stored(Host{.id = "a", .name = "web & <co>", .hostname = "web.example.com", .port = 22, .username = "deploy",
                  .authKind = AuthKind::Key, .keyPath = "/k/id", .tags = {"a", "b"}}),
      stored(Host{.id = "b", .name = "db 'main' \"x\"", .hostname = "db.example.com", .port = 2222, .username = "pg",
                  .authKind = AuthKind::Password, .group = " Прод "},
             model::HostSecrets{secret("pw"), secret("never written")}),
      stored(Host{.id = "d", .name = "bell\x07", .hostname = "d.example.com", .port = 22, .username = "u"}),
      stored(Host{.id = "c", .name = "files", .hostname = "ftp.example.com", .port = 21, .username = "anon",
                  .protocol = Protocol::Ftp, .authKind = AuthKind::Password, .group = "Прод"},
             model::HostSecrets{}),
      stored(Host{.id = "e", .name = "line\tbreak\r\n", .hostname = "e.example.com", .port = 22, .username = "u",
                  .authKind = AuthKind::Agent, .group = "Other"}),
  };
  const auto out = export_hosts(Format::Filezilla, entries);
  EXPECT_EQ(out.content, fixture("golden/sitemanager.xml"));
  EXPECT_EQ(out.count, 4u);
  EXPECT_EQ(out.skipped,
            (std::vector<Skipped>{{"bell\x07", "в имени есть управляющий символ, которого не бывает в XML"}}));
}

// Each case spoils a single field, and the reason must name that field. The words are in the
// Russian prepositional case because they are placed after "в" in the message.
TEST(FileZilla, ControlCharactersXmlCannotHoldSkipTheHost) {
  // In "/k\x7f\x01" it is 0x01 that XML 1.0 forbids, as 0x7F is permitted there. The bytes EF BF
  // BF are U+FFFF, also forbidden, and they stand in the second tag, so a check of the first tag
  // alone would miss them.
  const std::pair<Host, std::string_view> cases[] = {
      {Host{.name = "n", .hostname = "h\x1b", .username = "u"}, "адресе"},
      {Host{.name = "n", .hostname = "h", .username = "u\x0b"}, "пользователе"},
      {Host{.name = "n", .hostname = "h", .username = "u", .keyPath = "/k\x7f\x01"}, "пути к ключу"},
      {Host{.name = "n", .hostname = "h", .username = "u", .group = "g\x0cx"}, "группе"},
      {Host{.name = "n", .hostname = "h", .username = "u", .tags = {"ok", "\xEF\xBF\xBF"}}, "метках"},
  };
  for (const auto& [host, field] : cases) {
    const auto out = filezilla::write({stored(host)});
    EXPECT_EQ(out.count, 0u) << field;
    ASSERT_EQ(out.skipped.size(), 1u) << field;
    EXPECT_EQ(out.skipped[0].reason, fmt::format("в {} есть управляющий символ, которого не бывает в XML", field));
    // A skipped host must leave no half-written Server element behind.
    EXPECT_EQ(out.content.find("<Server>"), std::string::npos) << field;
  }
}

TEST(FileZilla, WrittenWithoutSecretsEveryServerLogsOnWithoutPassword) {
  const auto out = filezilla::write({stored(Host{.name = "p", .hostname = "h", .username = "u"}),
                                     stored(Host{.name = "f", .hostname = "h", .username = "u",
                                                 .protocol = Protocol::Ftp, .authKind = AuthKind::Key})});
  // The tag is left open in the search so that a Pass element with attributes would be found as
  // well.
  EXPECT_EQ(out.content.find("<Pass"), std::string::npos);
  std::size_t twos = 0;
  // Counts occurrences, one expected for each host. Moving on by one character past each hit
  // guarantees that the loop ends, and the closing "<" in the pattern keeps longer numbers that
  // begin with 2 from matching.
  for (std::size_t at = out.content.find("<Logontype>2<"); at != std::string::npos;
       at = out.content.find("<Logontype>2<", at + 1))
    ++twos;
  EXPECT_EQ(twos, 2u);
}

}  // namespace
}  // namespace quorl::exchange
