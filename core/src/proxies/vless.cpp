/*
 * Turns a VLESS share link into a Link and builds the binary header that opens a connection.
 * `parse` cuts the text into views from the outside in (fragment, query, user id, address), then
 * reads the query pairs to settle TLS, transport and names, and checks the decoded values for line
 * breaks last. The user id passes through `parse` unchecked; `uuid_bytes` validates it later, and
 * its 16 bytes go into `request`. The functions share no state and report bad input through their
 * results.
 */
#include "proxies/vless.hpp"

#include <fmt/format.h>

#include "proxies/io.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::proxies::vless {

namespace {

// Returns -1 for a character that isn't a hex digit, so callers must test the sign before doing
// arithmetic with it. Example: 'f' gives 'f' - 'a' + 10 = 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts one leading "+", so "+443" is 443; an empty text, a lone "+" or a non-digit gives
// nothing.
std::optional<std::uint16_t> read_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so the value is at most 65535 before the next step and 65535 * 10 +
    // 9 can't overflow. "65536" is refused at its last digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The first of repeated keys wins. The pointer leads into `pairs`, which must outlive it
// unchanged; null means the key is absent, while a key with no value gives an empty string.
const std::string* lookup(const std::vector<QueryPair>& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return &v;
  return nullptr;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end stays as it is. "%2F" gives 2 * 16
    // + 15 = 47, which is "/". Decoded bytes aren't scanned again: "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // UTF-8 is checked only once all bytes are collected, because one character may span several
  // escapes, as "%D0%9F" does.
  return util::decode_utf8_lossy(bytes);
}

QueryPair query_pair(std::string_view item) {
  // Only the first "=" splits, so "path=/a?x=1" keeps "/a?x=1" as its value.
  auto eq = item.find('=');
  if (eq == item.npos) return {std::string(item), std::string()};
  return {std::string(item.substr(0, eq)), percent_decode(item.substr(eq + 1))};
}

std::vector<QueryPair> query_pairs(std::string_view query) {
  std::vector<QueryPair> pairs;
  while (!query.empty()) {
    auto amp = query.find('&');
    // When no "&" is left, `amp` is npos and substr takes the whole rest. "a=1&&b=2" gives two
    // pairs, as the empty item between them is passed over.
    auto item = query.substr(0, amp);
    if (!item.empty()) pairs.push_back(query_pair(item));
    if (amp == query.npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

Result<Link> parse(std::string_view text) {
  text = util::trim(text);
  constexpr std::string_view kScheme = "vless://";
  if (!text.starts_with(kScheme)) return fail("Ссылка должна начинаться с «vless://»");
  auto rest = text.substr(kScheme.size());

  std::string name;
  // The fragment goes first, so that a "?" or "@" inside the name isn't taken for a separator. The
  // query is cut next for the same reason: its path may hold an "@".
  if (auto hash = rest.find('#'); hash != rest.npos) {
    name = percent_decode(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::string_view query;
  if (auto q = rest.find('?'); q != rest.npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  auto at = rest.find('@');
  if (at == rest.npos) return fail("В ссылке нет разделителя «@» — после него идёт адрес сервера");
  if (at == 0) return fail("В ссылке нет идентификатора пользователя");
  Link link;
  link.uuid = Secret(rest.substr(0, at));
  auto address = rest.substr(at + 1);

  std::string_view server, port_text;
  // "[2001:db8::1]:443" gives the server "2001:db8::1" and the port text "443".
  if (address.starts_with('[')) {
    auto close = address.find(']', 1);
    if (close == address.npos) return fail(fmt::format("В адресе не закрыта скобка: «{}»", address));
    server = address.substr(1, close - 1);
    port_text = address.substr(close + 1);
    while (port_text.starts_with(':')) port_text.remove_prefix(1);
  } else {
    // The last colon separates the port, so an IPv6 address without brackets still splits:
    // "2001:db8::1:443" gives "2001:db8::1" and "443".
    auto colon = address.rfind(':');
    if (colon == address.npos) return fail(fmt::format("В адресе «{}» не указан порт", address));
    server = address.substr(0, colon);
    port_text = address.substr(colon + 1);
  }
  if (server.empty()) return fail("В ссылке не указан адрес сервера");
  auto port = read_port(port_text);
  if (!port) return fail(fmt::format("«{}» не похоже на номер порта", port_text));
  link.server = std::string(server);
  link.port = *port;

  auto pairs = query_pairs(query);
  const std::string* security = lookup(pairs, "security");
  if (!security || security->empty() || *security == "none") {
    link.tls = false;
  } else if (*security == "tls") {
    link.tls = true;
  } else if (*security == "reality") {
    return fail(
        "Ссылки с «security=reality» Orvanel не поднимает: этот вид маскировки требует подделывать приветствие "
        "чужого браузера, а встроенный TLS так не умеет.");
  } else {
    return fail(fmt::format("Незнакомая защита в ссылке: «{}»", *security));
  }
  const std::string* type = lookup(pairs, "type");
  const std::string* host = lookup(pairs, "host");
  if (type && *type == "ws") {
    WsTransport ws;
    const std::string* path = lookup(pairs, "path");
    // The path must begin with "/": an absent or empty one becomes "/", and "chat" becomes
    // "/chat".
    ws.path = !path ? "/" : path->starts_with('/') ? *path : "/" + *path;
    ws.host = host ? *host : link.server;
    link.ws = std::move(ws);
  } else if (type && !type->empty() && *type != "tcp") {
    return fail(fmt::format("Orvanel водит VLESS по обычному TCP и по WebSocket, а в ссылке «type={}»", *type));
  }
  link.name = name.empty() ? link.server : std::move(name);
  const std::string* sni = lookup(pairs, "sni");
  // Without `sni` the `host` parameter stands in. If neither is given the field stays empty, and
  // the connecting code uses the server's name.
  link.sni = sni ? *sni : host ? *host : std::string();

  // Checked after decoding, since "%0D%0A" is harmless text until it turns into a real line break.
  // `host` is tested before `sni`, so a bad value that `sni` took from it is reported under its
  // own key.
  if (breaks_line(link.server)) return fail("Адрес сервера в ссылке содержит перевод строки или нулевой байт");
  auto refuse = [](std::string_view key) {
    return fail(fmt::format("«{}» в ссылке содержит перевод строки или нулевой байт", key));
  };
  if (link.ws && breaks_line(link.ws->path)) return refuse("path");
  if (host && breaks_line(*host)) return refuse("host");
  if (breaks_line(link.sni)) return refuse("sni");
  return link;
}

Result<std::vector<std::uint8_t>> uuid_hex(std::string_view text) {
  std::vector<std::uint8_t> digits;
  digits.reserve(32);
  for (char c : text) {
    if (c == '-') continue;
    int v = hex_value(c);
    if (v < 0) return fail("В идентификаторе пользователя лишний знак");
    digits.push_back(static_cast<std::uint8_t>(v));
  }
  return digits;
}

Result<std::array<std::uint8_t, 16>> uuid_bytes(std::string_view text) {
  auto digits = uuid_hex(text);
  if (!digits) return fail(digits.error());
  // Dashes are already gone, so the count is of digits alone. Each pair then forms one byte: 'a'
  // and '3' give 10 * 16 + 3 = 163.
  if (digits->size() != 32) return fail("Идентификатор пользователя должен быть из 32 знаков");
  std::array<std::uint8_t, 16> out{};
  for (std::size_t k = 0; k < 16; ++k) out[k] = static_cast<std::uint8_t>((*digits)[2 * k] * 16 + (*digits)[2 * k + 1]);
  return out;
}

Result<std::string> request(const std::array<std::uint8_t, 16>& id, const Target& target, std::uint16_t port) {
  // The name's length is sent in a single byte, so 256 would wrap to 0 and the server would
  // misread what follows.
  if (target.kind == Target::Kind::Domain && target.domain.size() > 255)
    return fail(fmt::format("Адрес «{}» длиннее, чем позволяет VLESS", target.domain));
  std::string header;
  // Room for the longest header: 22 fixed bytes (1 + 16 + 1 + 1 + 2 + 1), the length byte and a
  // 255-byte name. An IPv4 header takes 22 + 4 = 26.
  header.reserve(22 + 1 + 255);
  // Appended as a char: the string literal "\x00" would count as empty and add nothing.
  header += '\x00';
  header.append(reinterpret_cast<const char*>(id.data()), id.size());
  header += '\x00';  // no addons
  header += '\x01';  // TCP
  // High byte first: port 443 goes out as 0x01 0xBB.
  header += static_cast<char>(port >> 8);
  header += static_cast<char>(port & 0xFF);
  switch (target.kind) {
    case Target::Kind::Ipv4:
      header += '\x01';
      header.append(reinterpret_cast<const char*>(target.ip.data()), 4);
      break;
    case Target::Kind::Domain:
      header += '\x02';
      header += static_cast<char>(target.domain.size());
      header += target.domain;
      break;
    case Target::Kind::Ipv6:
      header += '\x03';
      header.append(reinterpret_cast<const char*>(target.ip.data()), 16);
      break;
  }
  return header;
}

}  // namespace quorl::proxies::vless
