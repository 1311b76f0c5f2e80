// The dispatch over the four formats: the size bound on imported texts, FTP hosts left
// out of the formats that cannot describe them, and each format's empty frame.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exchange/exchange.hpp"
#include "support.hpp"

namespace quorl::exchange {
namespace {

using model::Host;
using model::Protocol;
using testing::stored;

// The tests that loop over this list cover a format only if it is named here, so a new one has to
// be added by hand.
constexpr Format kFormats[] = {Format::Quorl, Format::Filezilla, Format::Sshconfig, Format::Putty};

TEST(Exchange, TextsAboveTheLimitAreRefusedUnread) {
  // One byte over 16 MiB: 16 * 1024 * 1024 + 1 = 16777217, the number in the expected message. The
  // message is the same for each format.
  const std::string big(kMaxFileBytes + 1, ' ');
  for (Format f : kFormats) {
    auto r = parse(f, big);
    ASSERT_FALSE(r) << text(f);
    EXPECT_EQ(r.error().text(), "файл слишком большой для списка хостов: 16777217 байт, а можно не больше 16 МиБ");
  }
  // At the limit a text is read.
  std::string at_limit = "Host a\nUser u\n";
  // Pads the short config with line breaks to exactly the limit. Blank lines add no host, so the
  // one host must still come out, which shows that the bound itself is allowed.
  at_limit.resize(kMaxFileBytes, '\n');
  auto r = parse(Format::Sshconfig, at_limit);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->parsed.size(), 1u);
}

TEST(Exchange, TheGivenFormatReadsWhateverTheTextLooksLike) {
  auto putty = parse(Format::Putty, "{}");
  ASSERT_FALSE(putty);
  EXPECT_EQ(putty.error().text(), "файл не похож на выгрузку реестра");
  const std::string_view xhtml = "<?xml version=\"1.0\"?><html><body/></html>";
  // Makes sure the sample is one that recognition accepts as FileZilla; the refusal below then
  // comes from the reader, which looks at the root element.
  ASSERT_EQ(sniff(xhtml), Format::Filezilla);
  auto xml = parse(Format::Filezilla, xhtml);
  ASSERT_FALSE(xml);
  EXPECT_EQ(xml.error().text(), "в файле нет корневого элемента FileZilla3 — это не sitemanager.xml");
  // The OpenSSH reader finds no host in such a line and reports success with an empty list, where
  // the other two readers above give an error.
  auto ssh = parse(Format::Sshconfig, "<?xml version=\"1.0\"?>");
  ASSERT_TRUE(ssh);
  EXPECT_TRUE(ssh->parsed.empty());
}

// FTP hosts, and device hosts whose host name is a device id only the relay knows.
TEST(Exchange, FtpAndDeviceHostsAreLeftOutWhereTheFormatCannotDescribeThem) {
  // The checks below go by position: 0 and 3 are FTP, 1 is plain SSH, 2 has a line break in its
  // name and 4 is the device.
  const std::vector<Export> entries{
      stored(Host{.name = "f1", .hostname = "a", .port = 21, .username = "u", .protocol = Protocol::Ftp}),
      stored(Host{.name = "s", .hostname = "b", .port = 22, .username = "u"}),
      stored(Host{.name = "bad\n", .hostname = "c", .port = 22, .username = "u"}),
      stored(Host{.name = "f2", .hostname = "d", .port = 21, .username = "u", .protocol = Protocol::Ftp}),
      stored(Host{.name = "Ноутбук", .hostname = "5765a426-0000-4000-8000-000000000000", .port = 22,
                  .username = "u", .origin = model::OriginKind::Peer}),
  };
  const auto ssh = export_hosts(Format::Sshconfig, entries);
  // Only "s" is left of five. The skipped ones keep the order of the entries, so their positions
  // can be checked one by one.
  EXPECT_EQ(ssh.count, 1u);
  ASSERT_EQ(ssh.skipped.size(), 4u);
  EXPECT_EQ(ssh.skipped[0], (Skipped{"f1", "FTP — конфиг OpenSSH такие хосты не описывает"}));
  EXPECT_EQ(ssh.skipped[1].name, "bad\n");
  EXPECT_EQ(ssh.skipped[2], (Skipped{"f2", "FTP — конфиг OpenSSH такие хосты не описывает"}));
  EXPECT_EQ(ssh.skipped[3],
            (Skipped{"Ноутбук", "устройство доступно только через сервер Orvanel — ssh до него не дойдёт"}));
  // The device id must not reach the file in any form, not even as a remark about the skipped
  // host.
  EXPECT_EQ(ssh.content.find("5765a426"), std::string::npos);

  const auto putty = export_hosts(Format::Putty, entries);
  // "s" and "bad\n": unlike OpenSSH, the PuTTY format takes a name with a line break.
  EXPECT_EQ(putty.count, 2u);
  EXPECT_EQ(putty.skipped,
            (std::vector<Skipped>{{"f1", "FTP — PuTTY по нему не ходит"},
                                  {"f2", "FTP — PuTTY по нему не ходит"},
                                  {"Ноутбук", "устройство доступно только через сервер Orvanel — PuTTY до него не дойдёт"}}));
  for (Format f : {Format::Quorl, Format::Filezilla}) {
    // Both FTP hosts and the SSH one go in, and these two formats keep all three.
    const auto out = export_hosts(f, {entries[0], entries[1], entries[3]});
    EXPECT_EQ(out.count, 3u) << text(f);
    EXPECT_TRUE(out.skipped.empty()) << text(f);
  }
}

TEST(Exchange, AnEmptyListExportsAsTheBareFrameThatReadsBackEmpty) {
  for (Format f : kFormats) {
    const auto out = export_hosts(f, {});
    EXPECT_EQ(out.count, 0u);
    // The bare OpenSSH header has no Host line to be recognised by.
    if (f != Format::Sshconfig) {
      EXPECT_EQ(sniff(out.content), f);
    }
    // The format is passed rather than recognised, so the OpenSSH header goes through the same
    // round trip as the others.
    auto back = parse(f, out.content);
    ASSERT_TRUE(back) << text(f) << ": " << back.error().text();
    EXPECT_TRUE(back->parsed.empty());
    EXPECT_TRUE(back->skipped.empty());
  }
}

}  // namespace
}  // namespace quorl::exchange
