/*
 * Turns typed or pasted text into the base address of a sync server, picks out an invitation word,
 * judges whether a base address is private, and words HTTP statuses for the user. normalize,
 * invite and is_private_link share parse_absolute, which cuts a URL into scheme, authority and
 * query and hands the host to parse_host. There a name is percent-decoded, mapped to ASCII,
 * checked, and read as IPv4 when its last label is a number. Failures travel up as Result errors,
 * and normalize wraps the parser's reason. The status functions stand apart and look up a table.
 */
#include "vault/address.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::vault {

namespace {

// What the address parser takes from an absolute URL. The web's URL rules, for the parts
// a sync address uses: scheme, host and port of http and https; of any other scheme only
// the scheme itself and the query.
struct Parsed {
  std::string scheme;  // lower case
  std::string host;    // serialised: ASCII, lower case, IPv6 in brackets; empty: none
  std::optional<std::uint16_t> port;  // none: absent or the scheme's default
  std::optional<std::string> query;   // without "?"; none: no "?" at all
};

using Parse = Result<Parsed>;

// ASCII only and independent of the C locale, so bytes of multi-byte characters are neither
// letters nor digits.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// -1 marks a character that is no hex digit. ipv4_number uses the value for decimal and octal too
// and rejects a digit at or above its base.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes "A"; a "%" without two hex digits stays as it is. With `plus`, "+" is a blank.
std::string percent_decode(std::string_view text, bool plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text. The result is not decoded again: "%2541" gives "%41".
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A tab or a line break anywhere in a URL is dropped before it is read.
std::string strip_tabs_and_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// One part of an IPv4 address: decimal, octal with a leading 0, hex with 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  // A bare "0x" counts as zero, as in the web's URL rules.
  if (part.empty()) return 0;
  // "0x7f" gives 127 and "010" gives 8, while "08" fails because 8 is no octal digit.
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = hex_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Checked after each digit, so value stays below 2^40 before the next multiplication and
    // cannot overflow 64 bits, however long the part is.
    if (value > 0xffffffffull * 256) return std::nullopt;  // far past any address
  }
  return value;
}

// Decides whether a host has to be an IPv4 address: its last label is all decimal digits, or 0x
// with hex digits. A host like "example.1" therefore goes to parse_ipv4 and fails there instead of
// passing as a name.
bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is forgiven: "1.2.3.4." counts as a number, while "1.2.3.4.." still ends in
  // an empty label and does not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::ranges::all_of(last.substr(2), [](char c) { return hex_value(c) >= 0; });
}

Result<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address: too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("invalid IPv4 address: part out of range");
  // With four parts the last must be below 2^8, with two below 2^24, with one below 2^32. The
  // limit of four parts above keeps the shift positive.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address: part out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

// Reading the address and writing it back brings its spellings to one: "0:0:0:0:0:0:0:1" comes out
// as "[::1]", the form is_private_link compares with.
Result<std::string> parse_ipv6(std::string_view inside) {
  std::string text(inside);
  in6_addr addr{};
  if (::inet_pton(AF_INET6, text.c_str(), &addr) != 1) return fail("invalid IPv6 address");
  std::array<char, INET6_ADDRSTRLEN> out{};
  if (::inet_ntop(AF_INET6, &addr, out.data(), out.size()) == nullptr) return fail("invalid IPv6 address");
  return "[" + std::string(out.data()) + "]";
}

// A domain in its ASCII form by UTS #46 as the web uses it: non-transitional, hyphens and
// lengths not checked.
Result<std::string> domain_to_ascii(std::string_view domain) {
  UErrorCode err = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &err);
  if (U_FAILURE(err)) return fail("IDNA is not available");
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &err);
  // On overflow n holds the length needed. ICU functions return at once when err already holds a
  // failure, so err is cleared before the second call, and info starts afresh.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    err = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(n) + 1, '\0');
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &err);
  }
  uidna_close(idna);
  // Findings about label length, hyphens and empty labels are let through; another one, such as a
  // disallowed code point or a broken bidi rule, refuses the name.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(err) || (info.errors & ~kIgnored) != 0) return fail("invalid international domain name");
  // Cuts the buffer, which was sized by a guess, down to the n bytes of the name.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Applied after decoding and mapping, since these can bring in a delimiter: "a%2Fb" is "a/b" by
// then. A "%" that could not be decoded is refused here too.
bool forbidden_in_domain(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

Result<std::string> parse_host(std::string_view raw) {
  if (raw.empty()) return fail("empty host");
  if (raw.front() == '[') {
    if (raw.back() != ']') return fail("invalid IPv6 address");
    return parse_ipv6(raw.substr(1, raw.size() - 2));
  }
  // The order matters: IDNA needs decoded UTF-8, and the number test comes after the mapping
  // because that turns full-width digits into ASCII ones.
  const std::string decoded = percent_decode(raw, false);
  if (!util::is_utf8(decoded)) return fail("invalid host: not UTF-8");
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return ascii;
  // The mapping drops some code points, such as the soft hyphen, so a host that was not empty can
  // end up empty.
  if (ascii->empty()) return fail("empty host");
  for (unsigned char c : *ascii)
    if (forbidden_in_domain(c)) return fail("invalid host: forbidden code point");
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// An absolute URL; only http and https get their authority read.
Parse parse_absolute(std::string_view text) {
  const std::string input = strip_tabs_and_newlines(text);
  std::string_view rest = input;
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(rest[0]))
    return fail("relative URL without a base");
  Parsed out;
  for (char c : rest.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return fail("relative URL without a base");
    out.scheme.push_back(lower(c));
  }
  rest.remove_prefix(colon + 1);
  // The fragment goes first, so a "?" after "#" does not start a query.
  const auto fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);

  const bool special = out.scheme == "http" || out.scheme == "https";
  if (!special) {
    const auto q = rest.find('?');
    if (q != std::string_view::npos) out.query = std::string(rest.substr(q + 1));
    return out;
  }

  // Any run of slashes (either kind) leads to the authority; it ends at the path, the
  // query or the end.
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto end = rest.find_first_of("/\\?");
  std::string_view authority = rest.substr(0, end);
  std::string_view after = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  const auto q = after.find('?');
  if (q != std::string_view::npos) out.query = std::string(after.substr(q + 1));

  // User information ends at the last "@": in "a@b@host" the host is "host".
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::optional<std::string_view> port;
  // An IPv6 host has colons of its own, so its port is sought only after the closing bracket.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    const auto tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return fail("invalid IPv6 address");
      port = tail.substr(1);
    }
  } else if (const auto c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return fail("empty host");
  out.host = QTRY(parse_host(host));
  // A colon with nothing after it counts as no port.
  if (port && !port->empty()) {
    if (!std::ranges::all_of(*port, is_digit)) return fail("invalid port number");
    std::uint64_t value = 0;
    for (char c : *port) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Tested at each digit, so a long run of digits cannot overflow. Leading zeros add nothing:
      // "00443" is 443.
      if (value > 65535) return fail("invalid port number: out of range");
    }
    if (value != default_port(out.scheme)) out.port = static_cast<std::uint16_t>(value);
  }
  return out;
}

std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The query as application/x-www-form-urlencoded pairs; the first value of one of the
// invitation's names, in the order the pairs stand.
std::string invitation_word(std::string_view query) {
  // Pairs are split before they are decoded, so an encoded "&" stays inside its value:
  // "a=1&token=x%26y" gives "x&y".
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // After the last piece start becomes size + 1, which ends the loop; a start equal to size is
    // the empty piece behind a final "&".
    start = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string name = util::decode_utf8_lossy(percent_decode(piece.substr(0, eq), true));
    if (name != "secret" && name != "token" && name != "join") continue;
    // The first matching name decides even without a value: "token&secret=x" gives an empty word.
    if (eq == std::string_view::npos) return {};
    return util::decode_utf8_lossy(percent_decode(piece.substr(eq + 1), true));
  }
  return {};
}

struct Reason {
  std::uint16_t status;
  std::string_view phrase;
};

// Searched from the front by status_line; a code not listed, such as 299, gets its fallback text.
constexpr std::array kReasons{
    Reason{100, "Continue"},
    Reason{101, "Switching Protocols"},
    Reason{102, "Processing"},
    Reason{103, "Early Hints"},
    Reason{200, "OK"},
    Reason{201, "Created"},
    Reason{202, "Accepted"},
    Reason{203, "Non-Authoritative Information"},
    Reason{204, "No Content"},
    Reason{205, "Reset Content"},
    Reason{206, "Partial Content"},
    Reason{207, "Multi-Status"},
    Reason{208, "Already Reported"},
    Reason{226, "IM Used"},
    Reason{300, "Multiple Choices"},
    Reason{301, "Moved Permanently"},
    Reason{302, "Found"},
    Reason{303, "See Other"},
    Reason{304, "Not Modified"},
    Reason{305, "Use Proxy"},
    Reason{307, "Temporary Redirect"},
    Reason{308, "Permanent Redirect"},
    Reason{400, "Bad Request"},
    Reason{401, "Unauthorized"},
    Reason{402, "Payment Required"},
    Reason{403, "Forbidden"},
    Reason{404, "Not Found"},
    Reason{405, "Method Not Allowed"},
    Reason{406, "Not Acceptable"},
    Reason{407, "Proxy Authentication Required"},
    Reason{408, "Request Timeout"},
    Reason{409, "Conflict"},
    Reason{410, "Gone"},
    Reason{411, "Length Required"},
    Reason{412, "Precondition Failed"},
    Reason{413, "Payload Too Large"},
    Reason{414, "URI Too Long"},
    Reason{415, "Unsupported Media Type"},
    Reason{416, "Range Not Satisfiable"},
    Reason{417, "Expectation Failed"},
    Reason{418, "I'm a teapot"},
    Reason{421, "Misdirected Request"},
    Reason{422, "Unprocessable Entity"},
    Reason{423, "Locked"},
    Reason{424, "Failed Dependency"},
    Reason{425, "Too Early"},
    Reason{426, "Upgrade Required"},
    Reason{428, "Precondition Required"},
    Reason{429, "Too Many Requests"},
    Reason{431, "Request Header Fields Too Large"},
    Reason{451, "Unavailable For Legal Reasons"},
    Reason{500, "Internal Server Error"},
    Reason{501, "Not Implemented"},
    Reason{502, "Bad Gateway"},
    Reason{503, "Service Unavailable"},
    Reason{504, "Gateway Timeout"},
    Reason{505, "HTTP Version Not Supported"},
    Reason{506, "Variant Also Negotiates"},
    Reason{507, "Insufficient Storage"},
    Reason{508, "Loop Detected"},
    Reason{510, "Not Extended"},
    Reason{511, "Network Authentication Required"},
};

}  // namespace

Result<std::string> normalize(std::string_view typed) {
  const std::string_view text = trim_slashes(util::trim(typed));
  if (text.empty()) return fail("Пустой адрес");
  const std::string full = text.find("://") != std::string_view::npos ? std::string(text) : "https://" + std::string(text);
  auto parsed = parse_absolute(full);
  if (!parsed) return std::unexpected(parsed.error().wrap("непонятный адрес"));
  if (parsed->scheme != "http" && parsed->scheme != "https") return fail("Поддерживаются только http и https");
  if (parsed->host.empty()) return fail("Пустой адрес");
  std::string base = parsed->scheme + "://" + parsed->host;
  if (parsed->port) base += ":" + std::to_string(*parsed->port);
  return base;
}

Result<Invitation> invite(std::string_view pasted) {
  const std::string_view text = util::trim(pasted);
  std::string word;
  // A failed parse only leaves the word empty; normalize below reports a bad address.
  // "host.example/?token=x" has no scheme, so it yields a base but no word.
  if (auto parsed = parse_absolute(text); parsed && parsed->query) word = invitation_word(*parsed->query);
  Invitation out;
  out.base = QTRY(normalize(text));
  // Trimmed after decoding, so blanks written as "+" or "%20" at the ends go too.
  out.word = std::string(util::trim(word));
  return out;
}

std::string status_line(std::uint16_t status) {
  for (const auto& r : kReasons)
    if (r.status == status) return fmt::format("{} {}", status, r.phrase);
  return fmt::format("{} <unknown status code>", status);
}

std::string explain(std::uint16_t status) {
  if (status == 401) return "Сервер не принял вход — войдите заново";
  if (status == 404) return "На этом адресе нет сервера Orvanel";
  return fmt::format("Сервер обмена ответил {}", status_line(status));
}

bool is_private_link(std::string_view base) {
  auto parsed = parse_absolute(base);
  if (!parsed) return false;
  if (parsed->scheme == "https") return true;
  if (parsed->scheme != "http") return false;
  const std::string& host = parsed->host;
  if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

}  // namespace quorl::vault
