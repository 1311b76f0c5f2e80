// Format detection and the format's JSON forms.
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "exchange/format.hpp"
#include "support.hpp"

namespace quorl::exchange {
namespace {

// One text and what sniff should say about it; nullopt stands for a text that no format claims.
struct SniffCase {
  std::string_view text;
  std::optional<Format> format;
};

// Byte-order marks, even two in a row, and white space are passed over before the comparison. Only
// the opening counts: an XML declaration followed by html is still taken for FileZilla, and
// refusing the wrong root is left to that format's reader.
TEST(Sniff, RecognisesEachFormatByItsFirstCharacters) {
  const SniffCase cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF\r\n\n  {\"kind\": \"quorl.hosts\"}", Format::Quorl},
      {"{", Format::Quorl},
      {"\u3000\t{}", Format::Quorl},  // ideographic space is white space too
      {"REGEDIT4\r\n\r\n[HKEY_CURRENT_USER]", Format::Putty},
      {"\n Windows Registry Editor Version 5.00\r\n", Format::Putty},
      {"<?xml version=\"1.0\"?><html/>", Format::Filezilla},
      {"\xEF\xBB\xBF<FileZilla3>", Format::Filezilla},
      // Exact and case-sensitive.
      {"regedit4\n", std::nullopt},
      {"windows Registry Editor", std::nullopt},
      {"<?XML version=\"1.0\"?>", std::nullopt},
      {"<html>", std::nullopt},
      {"", std::nullopt},
      {" \r\n\t ", std::nullopt},
      {"hello", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff(c.text), c.format) << c.text;
}

TEST(Sniff, AnOpenSshConfigurationIsFoundByAHostLineAnywhere) {
  const SniffCase cases[] = {
      {"# mine\n\n  Host web\n", Format::Sshconfig},
      {"ServerAliveInterval 5\r\nHOST x\r\n", Format::Sshconfig},
      {"[section]\nhost *", Format::Sshconfig},
      {"Host x", Format::Sshconfig},  // six bytes
      {"Host ", std::nullopt},        // the blank alone is not enough
      {"Host \r\n", std::nullopt},
      {"  Host\tweb\n", std::nullopt},  // a tab after Host does not count
      {"Hostname web\n", std::nullopt},
      {"HostKeyAlias x", std::nullopt},
      // The lines are looked at as they are: a byte-order mark is not white space.
      {"\xEF\xBB\xBFHost web\n", std::nullopt},
      {"\xEF\xBB\xBF\nHost web\n", Format::Sshconfig},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff(c.text), c.format) << c.text;
}

// A format is written as a bare string, but the map form with a null value, such as {"putty":
// null}, must read as the same format.
TEST(FormatJson, WritesItsNameAndReadsAStringOrASingleKeyMap) {
  EXPECT_EQ(json::write(to_json(Format::Sshconfig)), "\"sshconfig\"");
  for (Format f : {Format::Quorl, Format::Filezilla, Format::Sshconfig, Format::Putty}) {
    EXPECT_EQ(read_format(to_json(f)), f);
    // Doubled braces are how fmt writes a literal one, so for Quorl this builds {"quorl": null}.
    auto map = json::parse(fmt::format("{{\"{}\": null}}", text(f)));
    ASSERT_TRUE(map);
    EXPECT_EQ(read_format(*map), f);
  }
}

TEST(FormatJson, ReadingErrorsNameTheFourFormats) {
  // The text passed in must be valid JSON: a failed expectation does not stop the lambda, and v is
  // dereferenced right after it.
  auto error_of = [](std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    auto r = read_format(*v);
    return r ? std::string("<read>") : r.error().text();
  };
  EXPECT_EQ(error_of("\"csv\""), "unknown variant `csv`, expected one of `quorl`, `filezilla`, `sshconfig`, `putty`");
  // Names are matched with their case, so "Quorl" is as unknown as "csv".
  EXPECT_EQ(error_of("\"Quorl\""), "unknown variant `Quorl`, expected one of `quorl`, `filezilla`, `sshconfig`, `putty`");
  EXPECT_EQ(error_of(R"({"putty": 1})"), "invalid type: integer `1`, expected unit");
  // Two keys and no key are refused alike. From here on only a fragment of the message is
  // compared, which leaves the rest of the wording free.
  EXPECT_NE(error_of(R"({"quorl": null, "putty": null})").find("map with a single key"), std::string::npos);
  EXPECT_NE(error_of("{}").find("map with a single key"), std::string::npos);
  EXPECT_NE(error_of("4").find("expected string or map"), std::string::npos);
}

// These names are part of the behaviour: sitemanager.xml and config are the names FileZilla and
// OpenSSH themselves use for such files.
TEST(FormatJson, FileNamesOfferedForExports) {
  EXPECT_EQ(file_name(Format::Quorl), "quorl-hosts.json");
  EXPECT_EQ(file_name(Format::Filezilla), "sitemanager.xml");
  EXPECT_EQ(file_name(Format::Sshconfig), "config");
  EXPECT_EQ(file_name(Format::Putty), "putty-sessions.reg");
}

}  // namespace
}  // namespace quorl::exchange
