/*
 * Lists, starts, stops, installs and exports the system's VPN services by running outside tools
 * through vpn::run and reading their text. The functions in sys do the separate steps: parsing
 * output, building arguments, writing a profile file and searching the preferences; the outer
 * functions chain them and word the errors. Both create and import end in sys::install, which owns
 * the profile file from creation to removal. The clock, the sleep, the tool paths and the polling
 * times come from System.
 */
#include "vpn/services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "util/system_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::vpn {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Time goes through the System hook when one is set, so connect's deadline can run on a supplied
// clock; it must be paired with sleep_of, or the loop would wait on one clock and measure on
// another.
std::chrono::steady_clock::time_point now_of(const System& sys) {
  return sys.now ? sys.now() : std::chrono::steady_clock::now();
}

void sleep_of(const System& sys, std::chrono::milliseconds d) {
  if (sys.sleep)
    sys.sleep(d);
  else
    std::this_thread::sleep_for(d);
}

Error system_error(std::string_view what, int code) {
  return Error(fmt::format("{}: {}", what, util::errno_text(code)));
}

// Gives null both for a missing key and for a value that is not an object, so callers have one
// case to test.
const json::Object* object_at(const json::Object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v ? v->if_object() : nullptr;
}

// Accepts a null object, so the result of object_at can be passed straight in; a missing or
// non-text value becomes empty text.
std::string text_at(const json::Object* o, std::string_view key) {
  if (!o) return {};
  const auto* v = o->if_contains(key);
  if (!v || !v->is_string()) return {};
  return std::string(v->get_string());
}

}  // namespace

namespace sys {

std::filesystem::path profiles_dir(const std::filesystem::path& data_dir) { return data_dir / "profiles"; }

// Reads one service per line and skips lines that do not fit. For example, * (Connected) 1A2B PPP
// --> L2TP "Office" [PPP:L2TP] gives id 1A2B, name Office, kind L2TP and connected true. The order
// of the output lines is kept.
std::vector<VpnService> parse(std::string_view text) {
  std::vector<VpnService> out;
  for (auto raw : util::lines(text)) {
    auto line = util::trim(raw);
    if (line.empty() || (line.front() != '*' && line.front() != '-')) continue;
    line.remove_prefix(1);
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() != '(') continue;
    const auto close = line.find(')');
    if (close == std::string_view::npos) continue;
    // Cuts the text between the brackets: in (Connected) the closing one is at 10, so 9 characters
    // are taken from position 1.
    const auto state = line.substr(1, close - 1);
    const auto rest = line.substr(close + 1);
    const auto q1 = rest.find('"');
    if (q1 == std::string_view::npos) continue;
    const auto q2 = rest.find('"', q1 + 1);
    if (q2 == std::string_view::npos) continue;
    VpnService s;
    s.name = std::string(rest.substr(q1 + 1, q2 - q1 - 1));
    auto before = rest.substr(0, q1);
    while (!before.empty() && is_space(before.front())) before.remove_prefix(1);
    std::size_t end = 0;
    while (end < before.size() && !is_space(before[end])) ++end;
    // The id is the first word between the state and the quoted name; it stays empty if nothing
    // stands there.
    s.id = std::string(before.substr(0, end));
    const auto after = rest.substr(q2 + 1);
    const auto open = after.find('[');
    // The bracketed type is optional: without a complete pair the service is still listed, with an
    // empty kind.
    if (open != std::string_view::npos) {
      const auto shut = after.find(']', open + 1);
      if (shut != std::string_view::npos) {
        auto inside = after.substr(open + 1, shut - open - 1);
        // Only the part after the last colon is kept; with no colon the whole bracket text is the
        // kind.
        const auto colon = inside.rfind(':');
        if (colon != std::string_view::npos) inside.remove_prefix(colon + 1);
        s.kind = std::string(inside);
      }
    }
    // The whole word is compared, not searched for, because "disconnected" contains "connected".
    s.connected = util::to_lower(state) == "connected";
    out.push_back(std::move(s));
  }
  return out;
}

// Flag and value are separate elements, so a value with spaces stays one argument. A username
// "ann" with both secrets empty gives just --user and ann.
std::vector<std::string> args(const Creds& creds) {
  std::vector<std::string> out;
  if (!creds.username.empty()) out.insert(out.end(), {"--user", creds.username});
  if (!creds.password.view().empty()) out.insert(out.end(), {"--password", std::string(creds.password.view())});
  if (!creds.secret.view().empty()) out.insert(out.end(), {"--secret", std::string(creds.secret.view())});
  return out;
}

// Separates a tool that could not be run from one that ran and refused. For a refusal the tool's
// own error text is preferred, and a sentence naming the service stands in when that text is
// blank.
Status scutil(const System& sys, std::string_view verb, std::string_view name, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{"--nc", std::string(verb), std::string(name)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto ran = vpn::run(sys, sys.tools.scutil, argv);
  if (!ran) return std::unexpected(Error(fmt::format("Не удалось выполнить scutil: {}", ran.error().text())));
  if (ran->succeeded()) return {};
  std::string err(util::trim(util::decode_utf8_lossy(ran->err)));
  if (err.empty()) err = fmt::format("Система отказала подключению «{}»", name);
  return std::unexpected(Error(std::move(err)));
}

// Housekeeping that reports nothing: a folder that cannot be opened ends it quietly, and an entry
// that cannot be examined is passed over.
void sweep(const std::filesystem::path& data_dir, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  std::filesystem::directory_iterator it(profiles_dir(data_dir), ec);
  if (ec) return;
  // Both times are brought to nanoseconds since the epoch, so the fraction of a second counts when
  // the ages are compared.
  const auto now_s = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto path = it->path();
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link is judged by its own age and not by its
    // target's.
    if (::lstat(path.c_str(), &st) != 0) continue;
    const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    if (mtime > now_s) continue;  // from the future: left alone
    const auto age = std::chrono::nanoseconds(now_s - mtime);
    if (age > kProfileLifetime) ::unlink(path.c_str());
  }
}

// Order matters here: the old name is removed, the file is created afresh, written and closed, and
// only then given to the opener. Each failure after creation removes the file before returning, so
// no half-written profile stays behind.
Status install(const System& sys, const std::filesystem::path& data_dir, std::string_view file_name,
               std::string_view content) {
  const auto dir = profiles_dir(data_dir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(Error(util::errno_text(ec.value())));
  ::chmod(dir.c_str(), 0700);
  const auto path = dir / std::string(file_name);
  // A file of that name (an earlier profile, or something planted there) is replaced by
  // a new one, which is private from its first byte: it may carry passwords.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error(path.string(), errno));
  // O_EXCL makes the call fail if the name has come back since the unlink, so an existing file or
  // link is never written through.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error(path.string(), errno));
  // The umask can take bits away from the mode given to open; this sets exactly 0600.
  if (::fchmod(fd, 0600) != 0) {
    // errno is saved first because close and unlink may overwrite it; the other failure paths do
    // the same.
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(system_error(path.string(), e));
  }
  std::size_t done = 0;
  // write may take only part of the data, so done marks where to resume. An interrupted call is
  // repeated, while a return of zero ends the attempt instead of looping forever.
  while (done < content.size()) {
    const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(system_error(path.string(), e));
    }
    done += static_cast<std::size_t>(w);
  }
  // close can be the first to report a failed write, so its result decides whether the file is
  // handed on.
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return std::unexpected(system_error(path.string(), e));
  }
  auto ran = vpn::run(sys, sys.tools.open, {path.string()});
  // Once the opener has had it, the file has no further use; it must not linger with the
  // passwords it may hold.
  ::unlink(path.c_str());
  if (!ran) return std::unexpected(Error(fmt::format("Не удалось открыть профиль: {}", ran.error().text())));
  if (!ran->succeeded()) return std::unexpected(Error("Система не приняла профиль подключения"));
  return {};
}

// Finds the service by its exact UserDefinedName, then lets the interface type choose which
// sub-object holds the address and login. No branch fills in a password or shared secret, so the
// resulting Setup lacks them.
std::optional<Setup> find(const json::Value& preferences, std::string_view name) {
  const auto* root = preferences.if_object();
  if (!root) return std::nullopt;
  const auto* services = object_at(*root, "NetworkServices");
  if (!services) return std::nullopt;
  std::vector<std::string_view> keys;
  for (const auto& member : *services) keys.push_back(member.key());
  // Sorting makes the choice repeatable when two services share a name: the one with the smallest
  // key wins, whatever order the object holds them in.
  std::sort(keys.begin(), keys.end());
  const json::Object* service = nullptr;
  for (auto key : keys) {
    const auto* o = services->at(key).if_object();
    if (!o) continue;
    const auto* n = o->if_contains("UserDefinedName");
    if (n && n->is_string() && n->get_string() == name) {
      service = o;
      break;
    }
  }
  if (!service) return std::nullopt;

  Setup s;
  s.name = std::string(name);
  if (const auto* ipv4 = object_at(*service, "IPv4")) {
    // The flag is accepted as a boolean or as a number, where nonzero means true; any other type
    // leaves the default of Setup.
    if (const auto* op = ipv4->if_contains("OverridePrimary")) {
      if (op->is_bool())
        s.allTraffic = op->get_bool();
      else if (op->is_int64())
        s.allTraffic = op->get_int64() != 0;
      else if (op->is_uint64())
        s.allTraffic = op->get_uint64() != 0;
    }
  }
  const auto* iface = object_at(*service, "Interface");
  if (!iface) return std::nullopt;
  const auto* type_v = iface->if_contains("Type");
  if (!type_v || !type_v->is_string()) return std::nullopt;
  const std::string_view type = type_v->get_string();
  const std::string subtype = text_at(iface, "SubType");

  if (type == "IPSec") {
    const auto* ipsec = object_at(*service, "IPSec");
    s.kind = "ipsec";
    s.server = text_at(ipsec, "RemoteAddress");
    s.username = text_at(ipsec, "XAuthName");
    s.localId = text_at(ipsec, "LocalIdentifier");
  } else if (type == "PPP" && subtype == "L2TP") {
    const auto* ppp = object_at(*service, "PPP");
    s.kind = "l2tp";
    s.server = text_at(ppp, "CommRemoteAddress");
    s.username = text_at(ppp, "AuthName");
  } else if (type == "VPN" && subtype == "com.apple.ipsec.ikev2") {
    const auto* ikev2 = object_at(*service, "IKEv2");
    const auto* ipsec = object_at(*service, "IPSec");
    // Presence of the key decides, not its value: an IKEv2 entry that exists but is empty is used
    // as it is, and IPSec is consulted only when IKEv2 lacks the key.
    const auto look = [&](std::string_view key) {
      if (ikev2 && ikev2->if_contains(key)) return text_at(ikev2, key);
      return text_at(ipsec, key);
    };
    s.kind = "ikev2";
    s.server = look("RemoteAddress");
    s.remoteId = look("RemoteIdentifier");
    s.localId = look("LocalIdentifier");
    s.username = look("AuthName");
  } else {
    // An unrecognised type or subtype gives no result, which export_service reports as a service
    // it cannot export.
    return std::nullopt;
  }
  return s;
}

}  // namespace sys

Result<std::vector<VpnService>> list(const System& sys, const std::filesystem::path& data_dir) {
  auto ran = vpn::run(sys, sys.tools.scutil, {"--nc", "list"});
  if (!ran) return std::unexpected(Error(fmt::format("Не удалось спросить систему о VPN: {}", ran.error().text())));
  sys::sweep(data_dir);
  return sys::parse(util::decode_utf8_lossy(ran->out));
}

// A successful start only means the request was accepted, so the status is polled afterwards. With
// a limit of 3 s, a pause of 1 s and instant answers, polls happen at 0, 1 and 2 s, and the loop
// ends at 3 s.
Status connect(const System& sys, std::string_view name, const Creds& creds) {
  QTRY(sys::scutil(sys, "start", name, sys::args(creds)));
  const auto deadline = now_of(sys) + sys.connect_limit;
  std::string state;
  while (now_of(sys) < deadline) {
    auto ran = vpn::run(sys, sys.tools.scutil, {"--nc", "status", std::string(name)});
    if (!ran) return std::unexpected(Error(fmt::format("Не удалось спросить состояние VPN: {}", ran.error().text())));
    const std::string out = util::decode_utf8_lossy(ran->out);
    // Only the first line holds the state; when there is no newline, find gives npos and substr
    // takes the whole text.
    state = std::string(util::trim(out.substr(0, out.find('\n'))));
    if (state == "Connected") return {};
    // These two states end the wait early; any other, such as "Connecting", is polled again until
    // the deadline.
    if (state == "Invalid" || state == "Disconnected") break;
    sleep_of(sys, sys.status_every);
  }
  // The state is also empty if the loop never ran or the status had a blank first line. Other
  // states left at the end, "Invalid" included, are named in the second message.
  if (state == "Disconnected" || state.empty())
    return std::unexpected(Error(fmt::format(
        "Система оборвала подключение «{}». Обычно это неверный логин, пароль или общий ключ: у служб из "
        "системных настроек ключ лежит в связке ключей, и его нужно вписать здесь.",
        name)));
  return std::unexpected(Error(fmt::format("Подключение «{}» осталось в состоянии «{}»", name, state)));
}

Status disconnect(const System& sys, std::string_view name) { return sys::scutil(sys, "stop", name, {}); }

// compose comes first, so a setup it rejects never reaches the disk.
Status create(const System& sys, const std::filesystem::path& data_dir, const Setup& setup) {
  const auto composed = QTRY(compose(setup));
  return sys::install(sys, data_dir, composed.file_name, composed.content);
}

// Both slash styles are cut, whichever system the name came from.
// "C:\vpn\office.mobileconfig.mobileconfig" becomes "office" after the loop; file_stem then
// processes it and the extension is added once.
std::string import_name(std::string_view file_name) {
  const auto slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  constexpr std::string_view ext = ".mobileconfig";
  while (file_name.ends_with(ext)) file_name.remove_suffix(ext.size());
  return file_stem(file_name) + std::string(ext);
}

// A plain text search for the VPN payload type, not a parse of the profile; the content is then
// installed unchanged.
Status import(const System& sys, const std::filesystem::path& data_dir, std::string_view file_name,
              std::string_view content) {
  if (content.find("com.apple.vpn.managed") == std::string_view::npos)
    return std::unexpected(Error("В этом файле нет подключения VPN"));
  return sys::install(sys, data_dir, import_name(file_name), content);
}

Result<Composed> export_service(const System& sys, std::string_view name) {
  // "-o -" sends the converted JSON to standard output; without it plutil would write the result
  // over its input file.
  auto ran = vpn::run(sys, sys.tools.plutil, {"-convert", "json", "-o", "-", sys.tools.preferences.string()});
  if (!ran) return std::unexpected(Error(fmt::format("Не удалось прочитать настройки сети: {}", ran.error().text())));
  if (!ran->succeeded()) return std::unexpected(Error("Система не дала прочитать настройки сети"));
  auto prefs = json::parse(ran->out);
  if (!prefs) return std::unexpected(Error("Настройки сети записаны непонятным образом"));
  auto found = sys::find(*prefs, name);
  if (!found)
    return std::unexpected(Error(fmt::format(
        "Подключение «{}» заведено не системой, а своей программой — профилем его не выгрузить", name)));
  Composed out;
  out.file_name = file_stem(util::trim(found->name)) + ".mobileconfig";
  out.content = QTRY(profile(*found));
  return out;
}

}  // namespace quorl::vpn
