/*
 * Checks a VPN description and writes it as the text of a configuration profile, with a file name
 * to match. compose is the full path: check, then file_stem for the name, then profile, which
 * fills a Doc key by key until finish hands over the text or an error. The XML nesting comes from
 * raw fragments, so the order of calls in profile is the structure of the document.
 */
#include "vpn/profile.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::vpn {

namespace {

// Alphabetic covers letters of any script; the number types add digits and signs such as "½". A
// separate combining accent is neither, so "e" plus U+0301 becomes "e-" in a file stem.
bool letter_or_digit(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Builds the document; the first value that XML cannot carry stops it.
class Doc {
 public:
  void raw(std::string_view text) { out_ += text; }
  // The key is written unescaped and must be plain text. A refused value is skipped and its key
  // remembered; later calls go on, and finish reports the first such key.
  void string(std::string_view key, std::string_view value) {
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) {
        if (!bad_) bad_ = std::string(key);
        return;
      }
    }
    out_ += fmt::format("<key>{}</key><string>{}</string>", key, xml_escape(value));
  }
  // Base64 can carry any byte, so the value needs no check here.
  void data(std::string_view key, std::string_view value) {
    out_ += fmt::format("<key>{}</key><data>{}</data>", key, util::encode_base64(value));
  }
  // Moves the text out, so a Doc is finished once. The error names the key and not the value,
  // which may be a password.
  Result<std::string> finish() && {
    if (bad_)
      return std::unexpected(
          Error(fmt::format("В значении {} управляющий символ — такой профиль система не прочтёт", *bad_)));
    return std::move(out_);
  }

 private:
  std::string out_;
  std::optional<std::string> bad_;
};

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A single pass, so the "&" of an entity just written is not escaped again. Bytes of multi-byte
  // characters never equal these three.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string file_stem(std::string_view text) {
  std::string out;
  // "Дом 2.0" gives "Дом-2-0"; a broken UTF-8 sequence gives one hyphen for its whole length.
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = util::next_code_point(text, pos);
    if (step.valid && letter_or_digit(step.code_point))
      out.append(text.substr(pos, step.length));
    else
      out += '-';
    pos += step.length;
  }
  return out;
}

Status check(const Setup& s) {
  if (util::trim(s.name).empty()) return std::unexpected(Error("У подключения должно быть название"));
  if (util::trim(s.server).empty()) return std::unexpected(Error("Укажите адрес сервера"));
  if (s.kind != "l2tp" && s.kind != "ikev2" && s.kind != "ipsec")
    return std::unexpected(Error(fmt::format("Неизвестный вид VPN: «{}»", s.kind)));
  // ikev2 may go without a secret, as profile then turns on extended authentication. The secret is
  // not trimmed, so blanks count as one.
  if ((s.kind == "l2tp" || s.kind == "ipsec") && s.secret.view().empty())
    return std::unexpected(Error("Для этого вида нужен общий ключ"));
  return {};
}

Result<Composed> compose(const Setup& setup) {
  // Must come first: profile does not test the kind and writes whatever is neither l2tp nor ikev2
  // as IPSec.
  QTRY(check(setup));
  Composed out;
  out.file_name = file_stem(util::trim(setup.name)) + ".mobileconfig";
  out.content = QTRY(profile(setup));
  return out;
}

Result<std::string> profile(const Setup& s) {
  // outer identifies the whole profile, inner its one VPN payload; both are new on each call.
  const std::string outer = QTRY(util::new_id());
  const std::string inner = QTRY(util::new_id());
  const std::string_view name = util::trim(s.name);
  const std::string_view server = util::trim(s.server);
  const std::string_view user = util::trim(s.username);
  const std::string_view password = s.password.view();
  const std::string_view secret = s.secret.view();
  const std::string_view local_id = util::trim(s.localId);
  const std::string_view remote_id = util::trim(s.remoteId);
  const std::string prefix(kProfilePrefix);

  Doc d;
  d.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  d.raw("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n");
  d.raw("<plist version=\"1.0\"><dict>");
  d.string("PayloadType", "Configuration");
  d.raw("<key>PayloadVersion</key><integer>1</integer>");
  d.string("PayloadIdentifier", prefix + outer);
  d.string("PayloadUUID", outer);
  d.string("PayloadDisplayName", name);
  d.string("PayloadOrganization", "Орванел");
  // Opens the payload's own dictionary, so the keys from here to the closing tags describe the
  // connection.
  d.raw("<key>PayloadRemovalDisallowed</key><false/><key>PayloadContent</key><array><dict>");

  d.string("PayloadType", "com.apple.vpn.managed");
  d.raw("<key>PayloadVersion</key><integer>1</integer>");
  d.string("PayloadIdentifier", prefix + inner);
  d.string("PayloadUUID", inner);
  d.string("PayloadDisplayName", name);
  d.string("UserDefinedName", name);
  if (s.kind == "l2tp") {
    d.string("VPNType", "L2TP");
    d.raw("<key>PPP</key><dict>");
    d.string("CommRemoteAddress", server);
    if (!user.empty()) d.string("AuthName", user);
    if (!password.empty()) d.string("AuthPassword", password);
    d.raw("</dict>");
    if (!secret.empty()) {
      d.raw("<key>IPSec</key><dict>");
      d.string("AuthenticationMethod", "SharedSecret");
      // Written as base64 data, unlike the plain string under IKEv2, so a control character in the
      // secret passes here and is refused there.
      d.data("SharedSecret", secret);
      d.raw("</dict>");
    }
  } else if (s.kind == "ikev2") {
    d.string("VPNType", "IKEv2");
    d.raw("<key>IKEv2</key><dict>");
    d.string("RemoteAddress", server);
    // Without an identifier of its own, the server is identified by its address.
    d.string("RemoteIdentifier", remote_id.empty() ? server : remote_id);
    if (!local_id.empty()) d.string("LocalIdentifier", local_id);
    if (!secret.empty()) {
      d.string("AuthenticationMethod", "SharedSecret");
      d.string("SharedSecret", secret);
    } else {
      d.string("AuthenticationMethod", "None");
      d.raw("<key>ExtendedAuthEnabled</key><integer>1</integer>");
    }
    if (!user.empty()) d.string("AuthName", user);
    if (!password.empty()) d.string("AuthPassword", password);
    d.raw("</dict>");
  } else {
    d.string("VPNType", "IPSec");
    d.raw("<key>IPSec</key><dict>");
    d.string("RemoteAddress", server);
    if (!secret.empty()) {
      d.string("AuthenticationMethod", "SharedSecret");
      d.data("SharedSecret", secret);
    }
    if (!local_id.empty()) d.string("LocalIdentifier", local_id);
    if (!user.empty()) {
      d.raw("<key>XAuthEnabled</key><integer>1</integer>");
      d.string("XAuthName", user);
    }
    if (!password.empty()) d.string("XAuthPassword", password);
    d.raw("</dict>");
  }
  // Still inside the payload's dictionary, which the next line closes; with allTraffic off the key
  // is left out.
  if (s.allTraffic) d.raw("<key>IPv4</key><dict><key>OverridePrimary</key><integer>1</integer></dict>");
  d.raw("</dict></array></dict></plist>\n");
  return std::move(d).finish();
}

}  // namespace quorl::vpn
