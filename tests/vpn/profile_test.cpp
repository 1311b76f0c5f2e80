// VPN descriptions checked and written as configuration profiles.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "vpn/profile.hpp"

namespace quorl::vpn {
namespace {

using VpnSetup = model::Setup;

// Feeds hand-built VPN descriptions to check, profile and compose, and compares the errors,
// documents and file names with exact expected text. The helper below pads the name and the server
// with blanks, so trimming is exercised along the way, and the tests then change single fields.
// profile gives the document as one string, while compose pairs it with a file name. Since a
// document carries random identifiers, masked replaces them before a whole one is compared.
VpnSetup setup(std::string kind, std::string secret = "") {
  VpnSetup s;
  s.name = "  Office VPN ";
  s.kind = std::move(kind);
  s.server = " vpn.example ";
  s.secret = Secret(std::string_view(secret));
  return s;
}

// The document with its random identifiers replaced by fixed marks.
std::string masked(std::string doc) {
  // The pattern demands the version digit 4, a variant digit of 8, 9, a or b, and lower case. An
  // identifier of another shape would stay unmasked and fail the golden comparison.
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_replace(doc, uuid, "U");
}

TEST(VpnProfile, Checks) {
  struct Case {
    VpnSetup s;
    const char* want;
  };
  VpnSetup blank_name = setup("ikev2");
  // Blanks and tabs count as no name, so a test for an empty string alone would let this one
  // through.
  blank_name.name = " \t";
  VpnSetup blank_server = setup("ikev2");
  blank_server.server = " ";
  // Kinds are compared exactly: "L2TP" is refused although it has a secret. The two kinds that
  // need a shared key come without one, while ikev2 passes below without it.
  const Case cases[] = {
      {blank_name, "У подключения должно быть название"},
      {blank_server, "Укажите адрес сервера"},
      {setup("L2TP", "k"), "Неизвестный вид VPN: «L2TP»"},
      {setup("l2tp"), "Для этого вида нужен общий ключ"},
      {setup("ipsec"), "Для этого вида нужен общий ключ"},
  };
  for (const auto& c : cases) EXPECT_EQ(check(c.s).error().text(), c.want);
  EXPECT_TRUE(check(setup("ikev2")));
  EXPECT_TRUE(check(setup("ipsec", " ")));  // blanks are a secret
}

TEST(VpnProfile, GoldenL2tp) {
  VpnSetup s = setup("l2tp", "sh&red");
  // The user name is trimmed to "ann" in the document, but the password keeps its blanks, since
  // they may be part of it.
  s.username = " ann ";
  s.password = Secret(std::string_view(" pw "));
  // Adds the IPv4 block with OverridePrimary set to 1; the bodies in the Kinds test, built without
  // this flag, have no such block.
  s.allTraffic = true;
  const auto c = compose(s);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->file_name, "Office-VPN.mobileconfig");
  // The L2TP secret is written as Base64 data, so its "&" needs no XML escape: "sh&" becomes
  // "c2gm" and "red" becomes "cmVk", six bytes in eight characters without padding.
  EXPECT_EQ(masked(c->content),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><dict><key>PayloadType</key><string>Configuration</string>"
            "<key>PayloadVersion</key><integer>1</integer>"
            "<key>PayloadIdentifier</key><string>app.quorl.vpn.U</string><key>PayloadUUID</key><string>U</string>"
            "<key>PayloadDisplayName</key><string>Office VPN</string>"
            "<key>PayloadOrganization</key><string>Орванел</string>"
            "<key>PayloadRemovalDisallowed</key><false/><key>PayloadContent</key><array><dict>"
            "<key>PayloadType</key><string>com.apple.vpn.managed</string>"
            "<key>PayloadVersion</key><integer>1</integer>"
            "<key>PayloadIdentifier</key><string>app.quorl.vpn.U</string><key>PayloadUUID</key><string>U</string>"
            "<key>PayloadDisplayName</key><string>Office VPN</string>"
            "<key>UserDefinedName</key><string>Office VPN</string>"
            "<key>VPNType</key><string>L2TP</string><key>PPP</key><dict>"
            "<key>CommRemoteAddress</key><string>vpn.example</string>"
            "<key>AuthName</key><string>ann</string><key>AuthPassword</key><string> pw </string></dict>"
            "<key>IPSec</key><dict><key>AuthenticationMethod</key><string>SharedSecret</string>"
            "<key>SharedSecret</key><data>c2gmcmVk</data></dict>"
            "<key>IPv4</key><dict><key>OverridePrimary</key><integer>1</integer></dict>"
            "</dict></array></dict></plist>\n");
  const auto again = compose(s);
  // Identifiers are drawn anew on each call, and the masked comparison after this shows that
  // nothing else differs between two runs.
  EXPECT_NE(again->content, c->content);
  EXPECT_EQ(masked(again->content), masked(c->content));
}

TEST(VpnProfile, Kinds) {
  // Cuts out the part from VPNType up to the end of the inner payload, leaving its closing tag
  // out. The expected texts therefore stop at the last block of the service itself.
  const auto body = [](const VpnSetup& s) {
    auto doc = profile(s);
    EXPECT_TRUE(doc) << doc.error().text();
    const auto from = doc->find("<key>VPNType</key>");
    return doc->substr(from, doc->find("</dict></array>") - from);
  };
  // Without a secret the method is None and extended authentication is switched on.
  // RemoteIdentifier repeats the server address because the description gives no other.
  EXPECT_EQ(body(setup("ikev2")),
            "<key>VPNType</key><string>IKEv2</string><key>IKEv2</key><dict>"
            "<key>RemoteAddress</key><string>vpn.example</string>"
            "<key>RemoteIdentifier</key><string>vpn.example</string>"
            "<key>AuthenticationMethod</key><string>None</string>"
            "<key>ExtendedAuthEnabled</key><integer>1</integer></dict>");
  // A secret turns the method to SharedSecret and drops ExtendedAuthEnabled. For IKEv2 the secret
  // is a plain string, so it is escaped, unlike the Base64 of the other two kinds.
  VpnSetup ike = setup("ikev2", "s<>");
  ike.localId = " me ";
  EXPECT_EQ(body(ike),
            "<key>VPNType</key><string>IKEv2</string><key>IKEv2</key><dict>"
            "<key>RemoteAddress</key><string>vpn.example</string>"
            "<key>RemoteIdentifier</key><string>vpn.example</string>"
            "<key>LocalIdentifier</key><string>me</string>"
            "<key>AuthenticationMethod</key><string>SharedSecret</string>"
            "<key>SharedSecret</key><string>s&lt;&gt;</string></dict>");
  // The single byte "k" encodes to "aw==", two characters and two of padding. The password appears
  // without a user name, as an empty name writes no key.
  VpnSetup ipsec = setup("ipsec", "k");
  ipsec.password = Secret(std::string_view("p"));
  EXPECT_EQ(body(ipsec),
            "<key>VPNType</key><string>IPSec</string><key>IPSec</key><dict>"
            "<key>RemoteAddress</key><string>vpn.example</string>"
            "<key>AuthenticationMethod</key><string>SharedSecret</string><key>SharedSecret</key><data>aw==</data>"
            "<key>XAuthPassword</key><string>p</string></dict>");
  // The export path writes an L2TP service without a secret: no IPSec block.
  EXPECT_EQ(body(setup("l2tp")),
            "<key>VPNType</key><string>L2TP</string><key>PPP</key><dict>"
            "<key>CommRemoteAddress</key><string>vpn.example</string></dict>");
}

TEST(VpnProfile, EscapingAndRefusals) {
  VpnSetup s = setup("ikev2");
  s.server = "a<b&c>d";
  const auto doc = profile(s);
  ASSERT_TRUE(doc);
  // Matching the whole element also catches double escaping, where "<" would come out as
  // "&amp;lt;".
  EXPECT_NE(doc->find("<string>a&lt;b&amp;c&gt;d</string>"), std::string::npos);
  EXPECT_EQ(doc->find("a<b"), std::string::npos);

  // The refusal covers the low control characters tried here and also 0x7f, and the message names
  // the key whose value was at fault.
  for (const char* bad : {"a\x01z", "a\x1b", "\x7f"}) {
    VpnSetup c = setup("ikev2");
    c.password = Secret(std::string_view(bad));
    const auto r = profile(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "В значении AuthPassword управляющий символ — такой профиль система не прочтёт");
  }
  // Tab and newline are the control characters that may stay in a value.
  VpnSetup tabbed = setup("ikev2");
  tabbed.password = Secret(std::string_view("a\tb\nc"));
  EXPECT_TRUE(profile(tabbed));
  // In Base64 a control character is harmless.
  EXPECT_TRUE(profile(setup("l2tp", "\x01")));
}

TEST(VpnProfile, FileNames) {
  // The colon, the blank and the slash each become one dash, and neighbouring dashes are not
  // merged: ": " gives "--". Letters beyond ASCII stay, as do the fraction and the Roman numeral
  // below.
  EXPECT_EQ(file_stem("VPN: офис/2"), "VPN--офис-2");
  EXPECT_EQ(file_stem("日本 ½ Ⅻ"), "日本-½-Ⅻ");
  VpnSetup s = setup("ikev2");
  s.name = "VPN: офис/2";
  EXPECT_EQ(compose(s)->file_name, "VPN--офис-2.mobileconfig");
}

}  // namespace
}  // namespace quorl::vpn
