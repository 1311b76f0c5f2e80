/*
 * Reads and changes the proxy settings of a network service through networksetup. Reading runs one
 * query per proxy kind and one for the bypass list. Writing builds shell lines, wraps them in an
 * AppleScript that asks for administrator rights, feeds that to osascript and then reads the
 * settings back, so the caller gets what the system now holds. The public functions that take a
 * service name check it against the system's list before using it.
 */
#include "vpn/system_proxy.hpp"

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::vpn::system_proxy {

namespace {

// Ties together the name used in messages, the word inside networksetup's option names and the
// Config member, so one loop can serve the three kinds.
struct Kind {
  const char* name;
  const char* word;
  Entry Config::*entry;
};
// The positions matter: keep in set and keep_login in script are indexed in this same order, so a
// reordering or a fourth kind affects them too.
constexpr Kind kKinds[] = {
    {"http", "webproxy", &Config::http},
    {"https", "securewebproxy", &Config::https},
    {"socks", "socksfirewallproxy", &Config::socks},
};

// Gives 0 for anything that is not a port, and validate refuses 0 for an entry that is on. The
// limit is tested after each digit, so n cannot overflow: "65535" passes, "65536" gives 0, and a
// longer number stops at the digit that exceeds the limit.
std::uint16_t read_port(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  unsigned long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 65535) return 0;
  }
  return static_cast<std::uint16_t>(n);
}

// The tool's path as a shell word: as it is when it holds nothing the shell would read.
std::string tool_word(const std::filesystem::path& path) {
  const std::string p = path.string();
  for (char c : p) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '.' || c == '_' || c == '-';
    if (!plain) return sys::shell_quote(p);
  }
  return p;
}

// For addresses, usernames and bypass entries; passwords go to shell_quote directly, since spaces
// at their ends may belong to them.
std::string quoted_trim(std::string_view v) { return sys::shell_quote(util::trim(v)); }

std::string state_line(const ToolPaths& tools, std::string_view word, std::string_view service, bool on) {
  return fmt::format("{} -set{}state {} {}\n", tool_word(tools.networksetup), word,
                     sys::shell_quote(service), on ? "on" : "off");
}

std::string set_line(const ToolPaths& tools, std::string_view word, std::string_view service, const Entry& e) {
  std::string line = fmt::format("{} -set{} {} {} {}", tool_word(tools.networksetup), word,
                                 sys::shell_quote(service), quoted_trim(e.server), e.port);
  if (e.auth)
    line += fmt::format(" on {} {}", quoted_trim(e.username), sys::shell_quote(e.password.view()));
  else
    line += " off";
  line += '\n';
  return line;
}

// A refused or failed write returns before the read, so a Config in the result means the script
// succeeded.
Result<Config> write_then_read(const System& sys, std::string_view service, std::string_view script) {
  QTRY(sys::run_admin(sys, script));
  return sys::fetch(sys, service);
}

}  // namespace

namespace sys {

std::vector<std::string> parse_services(std::string_view text) {
  std::vector<std::string> out;
  const auto all = util::lines(text);
  // Starts at 1 because the first line is networksetup's explanatory heading; names marked with an
  // asterisk are disabled services and are left out.
  for (std::size_t i = 1; i < all.size(); ++i) {
    const auto name = util::trim(all[i]);
    if (name.empty() || name.front() == '*') continue;
    out.emplace_back(name);
  }
  return out;
}

// Splits at the first colon, so a server such as fe80::1 stays whole. Keys are compared in full,
// which keeps "Authenticated Proxy Enabled" apart from "Enabled". The username and password are
// never filled in here, and set has to allow for that.
Entry read(std::string_view text) {
  Entry e;
  for (auto line : util::lines(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto key = util::trim(line.substr(0, colon));
    const auto value = util::trim(line.substr(colon + 1));
    if (key == "Enabled")
      e.on = util::to_lower(value) == "yes";
    else if (key == "Server")
      e.server = std::string(value);
    else if (key == "Port")
      e.port = read_port(value);
    else if (key == "Authenticated Proxy Enabled")
      e.auth = value != "0";
  }
  return e;
}

std::vector<std::string> read_bypass(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : util::lines(text)) {
    const auto v = util::trim(line);
    // With no bypass entries the tool prints a sentence containing "aren't any" instead of a list;
    // it must not be taken for a domain.
    if (v.empty() || v.find("aren't any") != std::string_view::npos) continue;
    out.emplace_back(v);
  }
  return out;
}

// Makes an AppleScript string literal: backslashes and double quotes get a backslash in front, so
// a"b becomes "a\"b".
std::string applescript(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Nothing is special to the shell inside single quotes except the quote itself, so each one closes
// the text, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// Each kind always gets a state line, but address and login are written only for an entry that is
// on and does not keep its saved login. An entry that is off is therefore only switched off.
std::string script(const ToolPaths& tools, std::string_view service, const Config& config,
                   const bool (&keep_login)[3]) {
  std::string out;
  for (int i = 0; i < 3; ++i) {
    const Kind& k = kKinds[i];
    const Entry& e = config.*k.entry;
    if (e.on && !keep_login[i]) out += set_line(tools, k.word, service, e);
    out += state_line(tools, k.word, service, e.on);
  }
  out += fmt::format("{} -setproxybypassdomains {}", tool_word(tools.networksetup), shell_quote(service));
  bool any = false;
  for (const auto& entry : config.bypass) {
    if (util::trim(entry).empty()) continue;
    out += ' ';
    out += quoted_trim(entry);
    any = true;
  }
  // "Empty" is networksetup's word for clearing the list; it is needed when every entry is blank
  // as well as when there are none.
  if (!any) out += " Empty";
  out += '\n';
  return out;
}

// Touches the SOCKS entry alone, leaving the HTTP and HTTPS proxies and the bypass list as they
// are.
std::string socks_script(const ToolPaths& tools, std::string_view service, const Entry& socks) {
  std::string out;
  if (socks.on) out += set_line(tools, "socksfirewallproxy", service, socks);
  out += state_line(tools, "socksfirewallproxy", service, socks.on);
  return out;
}

// The second layer of quoting: values are already quoted for the shell, and the finished script is
// then escaped for AppleScript, which undoes its own layer before the shell reads the rest.
std::string admin_source(std::string_view script) {
  return fmt::format("do shell script {} with administrator privileges", applescript(script));
}

Result<std::string> networksetup(const System& sys, const std::vector<std::string>& args) {
  auto ran = vpn::run(sys, sys.tools.networksetup, args);
  if (!ran) return std::unexpected(Error(fmt::format("Не удалось спросить систему о сети: {}", ran.error().text())));
  std::string out = util::decode_utf8_lossy(ran->out);
  if (!ran->succeeded()) {
    std::string err(util::trim(util::decode_utf8_lossy(ran->err)));
    // When standard error is blank, the explanation is taken from standard output.
    if (err.empty()) err = std::string(util::trim(out));
    return std::unexpected(Error(fmt::format("Система отказала: {}", err)));
  }
  return out;
}

// Four queries in turn, such as -getwebproxy; the first failure ends the read, so a partly filled
// Config is never returned.
Result<Config> fetch(const System& sys, std::string_view service) {
  Config config;
  for (const Kind& k : kKinds) {
    const auto out = QTRY(networksetup(sys, {std::string("-get") + k.word, std::string(service)}));
    config.*k.entry = read(out);
  }
  const auto out = QTRY(networksetup(sys, {"-getproxybypassdomains", std::string(service)}));
  config.bypass = read_bypass(out);
  return config;
}

Status run_admin(const System& sys, std::string_view script) {
  // The script (and any password in it) goes on standard input, never into an argument.
  auto ran = vpn::run(sys, sys.tools.osascript, {"-"}, admin_source(script));
  if (!ran) return std::unexpected(Error(fmt::format("Не удалось спросить права: {}", ran.error().text())));
  if (ran->succeeded()) return {};
  const std::string err(util::trim(util::decode_utf8_lossy(ran->err)));
  // -128 is AppleScript's code for a cancelled request, reported apart from real failures.
  if (err.find("-128") != std::string::npos)
    return std::unexpected(Error("Права администратора не даны — настройки сети не тронуты"));
  return std::unexpected(Error(fmt::format("Не удалось записать настройки: {}", err)));
}

}  // namespace sys

Result<std::vector<std::string>> services(const System& sys) {
  return sys::parse_services(QTRY(sys::networksetup(sys, {"-listallnetworkservices"})));
}

// The match is exact and uses the filtered list, so a disabled service counts as unknown too.
Status known_service(const System& sys, std::string_view name) {
  for (const auto& s : QTRY(services(sys)))
    if (s == name) return {};
  return std::unexpected(Error(fmt::format("Сеть «{}» системе неизвестна", name)));
}

Result<Config> get(const System& sys, std::string_view service) {
  QTRY(known_service(sys, service));
  return sys::fetch(sys, service);
}

// Entries that are off may have a blank address or port 0, since neither is written for them.
Status validate(const Config& config) {
  for (const Kind& k : kKinds) {
    const Entry& e = config.*k.entry;
    if (!e.on) continue;
    if (util::trim(e.server).empty()) return std::unexpected(Error("Укажите адрес прокси"));
    if (e.port == 0) return std::unexpected(Error("Укажите порт прокси"));
  }
  return {};
}

Result<Config> set(const System& sys, std::string_view service, const Config& config) {
  QTRY(known_service(sys, service));
  QTRY(validate(config));
  bool keep[3] = {false, false, false};
  bool any_keep = false;
  for (int i = 0; i < 3; ++i) {
    const Entry& e = config.*kKinds[i].entry;
    // An entry that is on and wants a login but brings no password is taken as one read back
    // earlier.
    keep[i] = e.on && e.auth && e.password.view().empty();
    any_keep = any_keep || keep[i];
  }
  if (any_keep) {
    // Settings read back from the system carry no passwords; writing them as they are
    // would replace the saved login with an empty one. Such an entry keeps its login, so
    // it may only be switched on, not moved elsewhere.
    const Config now = QTRY(sys::fetch(sys, service));
    for (int i = 0; i < 3; ++i) {
      if (!keep[i]) continue;
      const Entry& want = config.*kKinds[i].entry;
      const Entry& have = now.*kKinds[i].entry;
      if (util::trim(want.server) != util::trim(have.server) || want.port != have.port || !have.auth)
        return std::unexpected(Error(fmt::format("Для прокси {} с входом нужен пароль", kKinds[i].name)));
    }
  }
  return write_then_read(sys, service, sys::script(sys.tools, service, config, keep));
}

// Replaces the SOCKS entry with one for this machine at the given port.
Result<Config> point_socks(const System& sys, std::string_view service, std::uint16_t port) {
  QTRY(known_service(sys, service));
  Entry socks;
  socks.on = true;
  socks.server = "127.0.0.1";
  socks.port = port;
  return write_then_read(sys, service, sys::socks_script(sys.tools, service, socks));
}

// Uses the same builder as point_socks with a default Entry, so the other proxy kinds are not
// touched.
Result<Config> release_socks(const System& sys, std::string_view service) {
  QTRY(known_service(sys, service));
  return write_then_read(sys, service, sys::socks_script(sys.tools, service, Entry{}));
}

}  // namespace quorl::vpn::system_proxy
