// The desktop program end to end, on an Xvfb display of its own: start-up, the core on
// loopback, the window, the page's start script and bridge, the save dialog, the refusal to
// leave the app, storage across launches, the logging rules and the start-up failures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/json.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Polls `ready` until it holds or the deadline passes; the deadline only guards against a
// hang, it measures nothing.
bool wait_for(const std::function<bool()>& ready, std::chrono::seconds limit = 90s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ready();
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quorl-desktop-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// One launched program: its pid, its output files, its exit status once reaped.
struct Process {
  pid_t pid = -1;
  fs::path out, err;
  std::optional<int> status;

  bool exited() {
    if (status) return true;
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) status = st;
    return status.has_value();
  }
  // The exit code, or 128 + signal.
  int code() const { return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status); }
  bool wait_exit(std::chrono::seconds limit = 90s) { return wait_for([this] { return exited(); }, limit); }
  void stop() {
    if (pid <= 0 || exited()) return;
    ::kill(pid, SIGTERM);
    if (!wait_exit(60s)) {
      ::kill(pid, SIGKILL);
      wait_exit(10s);
    }
  }
  ~Process() { stop(); }
};

using Env = std::map<std::string, std::optional<std::string>>;  // nullopt removes the variable

std::unique_ptr<Process> spawn(const std::string& program, const Env& overrides, const fs::path& out_dir,
                               std::vector<std::string> args = {}) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Nothing of the session that runs the tests leaks into the program.
  for (const char* k : {"WAYLAND_DISPLAY", "NO_COLOR", "QUORL_LOG", "DBUS_SESSION_BUS_ADDRESS", "GTK_USE_PORTAL",
                        "XDG_RUNTIME_DIR", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
    env.erase(k);
  }
  for (const auto& [k, v] : overrides) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> flat;
  for (const auto& [k, v] : env) flat.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : flat) envp.push_back(s.data());
  envp.push_back(nullptr);

  auto p = std::make_unique<Process>();
  p->out = out_dir / "stdout.txt";
  p->err = out_dir / "stderr.txt";
  fs::create_directories(out_dir);
  p->pid = ::fork();
  if (p->pid == 0) {
    const int o = ::open(p->out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(p->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::setpgid(0, 0);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return p;
}

// A plain HTTP/1.1 exchange on 127.0.0.1; returns the whole answer (status line, headers, body).
std::string http(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[4096];
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
    const auto head_end = answer.find("\r\n\r\n");
    if (head_end == std::string::npos) continue;
    std::smatch m;
    const std::string head = answer.substr(0, head_end);
    static const std::regex length_re("content-length: *([0-9]+)", std::regex::icase);
    if (std::regex_search(head, m, length_re) && answer.size() >= head_end + 4 + std::stoul(m[1].str())) break;
  }
  ::close(fd);
  return answer;
}

std::string upgrade_request(const std::string& target) {
  return "GET " + target +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

// The text without its colour codes.
std::string plain(const std::string& text) {
  static const std::regex colour("\x1b\\[[0-9;]*m");
  return std::regex_replace(text, colour, "");
}

// The port from the program's own log line.
std::optional<int> logged_port(const std::string& log) {
  static const std::regex re("quorl_desktop: ядро запущено на порту ([0-9]+)");
  std::smatch m;
  if (std::regex_search(log, m, re)) return std::stoi(m[1].str());
  return std::nullopt;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v ? v : fallback;
}

class DesktopWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Xvfb picks a free display itself and writes its number once it accepts clients.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    xvfb_pid_ = ::fork();
    if (xvfb_pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    pollfd pfd{fds[0], POLLIN, 0};
    while (::poll(&pfd, 1, 30000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);  // for xwininfo, xprop and import
  }
  static void TearDownTestSuite() {
    if (xvfb_pid_ > 0) {
      ::kill(xvfb_pid_, SIGTERM);
      ::waitpid(xvfb_pid_, nullptr, 0);
      xvfb_pid_ = -1;
    }
  }

  static std::string program() {
    return env_or("QUORL_DESKTOP_BIN", env_or("QUORL_BINARY_DIR", ".") + "/bin/quorl");
  }
  static std::string testshell() {
    return env_or("QUORL_TESTSHELL_BIN", env_or("QUORL_BINARY_DIR", ".") + "/bin/quorl-testshell");
  }

  // A fresh user: home, data, config and cache folders inside `root`.
  static Env user_env(const fs::path& root) {
    return {{"HOME", (root / "home").string()},
            {"XDG_DATA_HOME", (root / "home/data").string()},
            {"XDG_CONFIG_HOME", (root / "home/config").string()},
            {"XDG_CACHE_HOME", (root / "home/cache").string()},
            {"DISPLAY", display_},
            // Toolkit settings stay in memory: no session bus to store them on.
            {"GSETTINGS_BACKEND", "memory"}};
  }
  static fs::path data_dir(const fs::path& root) { return root / "home/data/quorl"; }

  // The id of the mapped window titled "Orvanel", once there is one.
  static std::string viewable_window() {
    std::string id;
    wait_for([&] {
      const std::string info = run("xwininfo -name Orvanel");
      if (info.find("IsViewable") == std::string::npos) return false;
      std::smatch m;
      static const std::regex re("Window id: (0x[0-9a-f]+)");
      if (std::regex_search(info, m, re)) id = m[1].str();
      return !id.empty();
    });
    return id;
  }

  static inline pid_t xvfb_pid_ = -1;
  static inline std::string display_;
};

TEST_F(DesktopWindow, OpensTheAppWindowOnItsOwnCoreOnLoopback) {
  TempDir tmp;
  auto p = spawn(program(), user_env(tmp.path), tmp.path / "run");
  std::optional<int> port;
  ASSERT_TRUE(wait_for([&] { return (port = logged_port(read_file(data_dir(tmp.path) / "orvanel.log"))).has_value(); }))
      << read_file(p->err);
  ASSERT_GT(*port, 0);

  const std::string health = http(*port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(health.rfind("HTTP/1.1 200", 0), 0u) << health;
  EXPECT_EQ(health.substr(health.find("\r\n\r\n") + 4), "ok");
  for (const std::string& target : std::vector<std::string>{"/rpc", "/rpc?token=", "/rpc?token=" + std::string(64, '0')}) {
    const std::string refused = http(*port, upgrade_request(target));
    EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << target << "\n" << refused;
    EXPECT_NE(refused.find("неверный токен ядра"), std::string::npos) << target;
  }

  const std::string id = viewable_window();
  ASSERT_FALSE(id.empty()) << read_file(p->err);
  const std::string info = run("xwininfo -id " + id);
  EXPECT_NE(info.find("\"Orvanel\""), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 1280"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 800"), std::string::npos) << info;
  const std::string hints = run("xprop -id " + id + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 900 by 560"), std::string::npos) << hints;

  struct stat st{};
  ASSERT_EQ(::stat(data_dir(tmp.path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The front end is drawn once the window shows more than a blank surface.
  const fs::path shot = tmp.path / "window.png";
  EXPECT_TRUE(wait_for([&] {
    run("import -window " + id + " " + shot.string());
    const std::string colours = run("identify -format %k " + shot.string());
    return !colours.empty() && std::stoi(colours) > 16;
  })) << "the window stayed blank";
  const fs::path artifacts = fs::path(env_or("QUORL_BINARY_DIR", tmp.path.string())) / "artifacts";
  fs::create_directories(artifacts);
  run("import -window root " + (artifacts / "desktop-window.png").string());

  p->stop();
  EXPECT_EQ(p->code(), 0) << read_file(p->err);
  EXPECT_NE(read_file(data_dir(tmp.path) / "orvanel.log").find("окно закрыто"), std::string::npos);
}

// The page's first contentful paint, as the page reports it, lands in the debug log with the
// steps before it: what the start-up benchmark times.
TEST_F(DesktopWindow, LogsThePagesFirstPaintWithTheStepsBeforeIt) {
  TempDir tmp;
  Env env = user_env(tmp.path);
  env["QUORL_LOG"] = "quorl_desktop=debug,quorl_server=info";
  const auto epoch_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const long long launched = epoch_ms();
  auto p = spawn(program(), env, tmp.path / "run");
  static const std::regex re(
      R"(первый кадр страницы нарисован в ([0-9]+) мс от начала эпохи \(переход начат в ([0-9]+), документ получен в )"
      R"(([0-9]+), скрипты выполнены в (-?[0-9]+)\))");
  std::smatch m;
  std::string log;
  ASSERT_TRUE(wait_for([&] {
    log = read_file(data_dir(tmp.path) / "orvanel.log");
    return std::regex_search(log, m, re);
  })) << log << read_file(p->err);
  const long long now = epoch_ms();
  const long long painted = std::stoll(m[1].str()), started = std::stoll(m[2].str()), fetched = std::stoll(m[3].str());
  // The engine's clock may round to the millisecond either way.
  EXPECT_LE(launched, started + 1);
  EXPECT_LE(started, fetched + 1);
  EXPECT_LE(fetched, painted + 1);
  EXPECT_LE(painted, now + 1);
  p->stop();
  EXPECT_EQ(p->code(), 0) << read_file(p->err);
  // One load of the application: the empty document the page's process starts on is none.
  log = read_file(data_dir(tmp.path) / "orvanel.log");
  const std::regex loaded("страница загружена");
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), loaded), std::sregex_iterator()), 1) << log;
}

// The drawing settings the program keeps to itself and the web engine, as a started program
// sees them: "<GDK_GL>|<WEBKIT_DISABLE_DMABUF_RENDERER>|<WEBKIT_WEB_RENDER_DEVICE_FILE>", "-" for an
// unset variable.
constexpr const char* kDrawingEnvLine =
    "printf '%s|%s|%s\\n' \"${GDK_GL--}\" \"${WEBKIT_DISABLE_DMABUF_RENDERER--}\" \"${WEBKIT_WEB_RENDER_DEVICE_FILE--}\"";

// A user whose default web and mail handler is a script that notes every address it is given
// (and, in <opened>.env, the drawing settings it was started with).
void install_fake_browser(const fs::path& root, const fs::path& opened) {
  const fs::path script = root / "fake-browser.sh";
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n" + kDrawingEnvLine + " >> '" +
                         opened.string() + ".env'\n");
  fs::permissions(script, fs::perms::owner_all);
  write_file(root / "home/data/applications/quorl-test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n"
                 "NoDisplay=true\n");
  write_file(root / "home/config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=quorl-test-browser.desktop\n"
             "x-scheme-handler/https=quorl-test-browser.desktop\n"
             "x-scheme-handler/mailto=quorl-test-browser.desktop\n");
}

TEST_F(DesktopWindow, PageGetsItsCoreAndBridgeAndNeverLeavesTheApp) {
  TempDir tmp;
  const fs::path pages = tmp.path / "pages";
  const fs::path work = tmp.path / "work";
  fs::create_directories(work);
  const fs::path source = fs::path(env_or("QUORL_SOURCE_DIR", ".")) / "tests/desktop/page";
  fs::copy(source, pages, fs::copy_options::recursive);
  const fs::path opened = tmp.path / "opened.txt";
  const fs::path dialogs = tmp.path / "dialogs.txt";
  const fs::path answer = work / "answer.json";
  write_file(answer, "old content that is longer than the new one");
  install_fake_browser(tmp.path, opened);

  Env env = user_env(tmp.path);
  env["QUORL_TEST_PAGES"] = pages.string();
  env["QUORL_TEST_SAVE_ANSWER"] = answer.string();
  env["QUORL_TEST_DIALOG_LOG"] = dialogs.string();

  auto launch = [&](const std::string& name) {
    const fs::path out = work / (name + ".json");
    write_file(pages / "config.js", "window.QUORL_TEST = " +
                                        quorl::json::write(boost::json::object{{"out", out.string()},
                                                                               {"dir", work.string()}}) +
                                        ";\n");
    auto p = spawn(testshell(), env, tmp.path / name);
    // The page closes the window itself when it is done.
    EXPECT_TRUE(p->wait_exit(120s)) << read_file(p->out) << read_file(p->err);
    p->stop();
    EXPECT_EQ(p->code(), 0) << read_file(p->err);
    auto findings = quorl::json::parse(read_file(out));
    EXPECT_TRUE(findings && findings->is_object()) << "no findings\n" << read_file(p->out) << read_file(p->err);
    return findings && findings->is_object() ? findings->get_object() : boost::json::object{};
  };

  const auto first = launch("first");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.at("href"), "quorl://app/index.html");

  // The start script: {"port":N,"token":"<64 hex>"} in that order, and the core answers on it.
  const auto& local = first.at("local").as_object();
  const std::string local_json(local.at("json").as_string());
  static const std::regex local_re(R"re(\{"port":([0-9]+),"token":"([0-9a-f]{64})"\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(local_json, m, local_re)) << local_json;
  const std::string token1 = m[2].str();
  const int port1 = std::stoi(m[1].str());
  EXPECT_EQ(logged_port(read_file(data_dir(tmp.path) / "orvanel.log")), port1);
  EXPECT_EQ(first.at("rpc").at("ok"), true) << quorl::json::write(first.at("rpc"));
  EXPECT_EQ(first.at("rpc").at("reply").at("id"), 1);
  EXPECT_EQ(first.at("rpcWrongToken").at("ok"), false);

  // The bridge: its operations, frozen and fixed in place.
  EXPECT_EQ(quorl::json::write(first.at("bridge")),
            R"(["close","invoke","isMaximized","minimize","onFileDrop","saveDialog","startDragging","toggleMaximize"])");
  EXPECT_EQ(first.at("bridgeFrozen"), true);
  EXPECT_EQ(first.at("bridgeReadOnly"), true);
  EXPECT_EQ(first.at("unlistenIsFunction"), true);
  EXPECT_EQ(first.at("maximized").at("value"), false);

  // save_file and the refusals, with the exact texts the page shows.
  EXPECT_EQ(quorl::json::write(first.at("saveOk")), R"({"ok":true,"value":null})");
  EXPECT_EQ(read_file(work / "saved.txt"), "первая строка\nвторая\n");
  EXPECT_EQ(first.at("saveMissing").at("message"), "Не удалось сохранить файл: нет такого файла или каталога");
  EXPECT_EQ(first.at("saveMissing").at("isError"), true);
  EXPECT_EQ(first.at("saveBadArgs").at("ok"), false);
  EXPECT_FALSE(fs::exists(work / "bad.txt"));
  EXPECT_EQ(first.at("unknown").at("message"), "команда open_terminal не разрешена: окну доступна только save_file");
  EXPECT_FALSE(fs::exists(work / "unknown.txt"));

  // The save dialog: suggested name and filter, the overwrite question, the chosen path; a
  // cancelled dialog gives null.
  EXPECT_EQ(first.at("dialog").at("value"), boost::json::value(answer.string()));
  EXPECT_EQ(read_file(answer), R"({"hosts":[]})");
  EXPECT_EQ(quorl::json::write(first.at("cancelled")), R"({"ok":true,"value":null})");
  EXPECT_EQ(read_file(dialogs), "save name=hosts.json filter=JSON\nconfirm\nsave name=cancel.txt filter=\n");

  // Off-app addresses went to the browser; the window stayed on the app.
  EXPECT_EQ(first.at("after"), "quorl://app/index.html");
  EXPECT_EQ(first.at("stillHasLocal"), true);
  const std::vector<std::string> expected_opened = {
      "http://127.0.0.1:65000/opened-by-window-open", "https://example.invalid/target-blank",
      "mailto:someone@example.invalid", "http://127.0.0.1:65000/top-level-away"};
  EXPECT_TRUE(wait_for([&] {
    const std::string text = read_file(opened);
    for (const auto& u : expected_opened) {
      if (text.find(u + "\n") == std::string::npos) return false;
    }
    return true;
  }, 30s)) << read_file(opened);
  EXPECT_EQ(read_file(opened).find("file:"), std::string::npos);
  // The browser gets the environment the program was started with, not the drawing settings
  // the program made for itself.
  const auto value = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "-");
  };
  const std::string own =
      value("GDK_GL") + "|" + value("WEBKIT_DISABLE_DMABUF_RENDERER") + "|" + value("WEBKIT_WEB_RENDER_DEVICE_FILE");
  std::istringstream seen(read_file(opened.string() + ".env"));
  int browsers = 0;
  for (std::string line; std::getline(seen, line); ++browsers) EXPECT_EQ(line, own);
  EXPECT_GT(browsers, 0);

  // Second launch: a new token, the page's storage kept.
  const auto second = launch("second");
  ASSERT_FALSE(second.empty());
  const std::string local2(second.at("local").at("json").as_string());
  ASSERT_TRUE(std::regex_match(local2, m, local_re)) << local2;
  const std::string token2 = m[2].str();
  EXPECT_NE(token2, token1);
  EXPECT_EQ(second.at("previous"), token1.c_str());

  const std::string log = read_file(data_dir(tmp.path) / "orvanel.log");
  EXPECT_EQ(log.find(token1), std::string::npos);
  EXPECT_EQ(log.find(token2), std::string::npos);
}

// A file: address for a local path, every byte outside the unreserved set escaped.
std::string file_uri(const fs::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

TEST_F(DesktopWindow, FilesDraggedInReachThePageWithTheirPaths) {
  TempDir tmp;
  const fs::path pages = tmp.path / "pages";
  const fs::path work = tmp.path / "work";
  fs::copy(fs::path(env_or("QUORL_SOURCE_DIR", ".")) / "tests/desktop/page", pages, fs::copy_options::recursive);
  const fs::path file = work / "отчёт за май.txt";
  const fs::path folder = work / "папка";
  write_file(file, "x");
  fs::create_directories(folder);
  const fs::path out = work / "drop.json";
  const fs::path ready = work / "ready.txt";
  write_file(pages / "config.js",
             "window.QUORL_TEST = " +
                 quorl::json::write(boost::json::object{
                     {"mode", "drop"}, {"out", out.string()}, {"ready", ready.string()}, {"dir", work.string()}}) +
                 ";\n");
  Env env = user_env(tmp.path);
  env["QUORL_TEST_PAGES"] = pages.string();
  auto shell = spawn(testshell(), env, tmp.path / "shell");
  ASSERT_TRUE(wait_for([&] { return fs::exists(ready); })) << read_file(shell->err);
  const std::string id = viewable_window();
  ASSERT_FALSE(id.empty());
  std::smatch m;
  const std::string info = run("xwininfo -id " + id);
  static const std::regex x_re("Absolute upper-left X: +(-?[0-9]+)"), y_re("Absolute upper-left Y: +(-?[0-9]+)");
  ASSERT_TRUE(std::regex_search(info, m, x_re));
  const int left = std::stoi(m[1].str());
  ASSERT_TRUE(std::regex_search(info, m, y_re));
  const int top = std::stoi(m[1].str());

  const int tx = 400, ty = 300;  // inside the page
  const std::string helper =
      env_or("QUORL_DRAGSOURCE_BIN", env_or("QUORL_BINARY_DIR", ".") + "/bin/quorl-test-dragsource");
  auto drag = spawn(helper, user_env(tmp.path / "helper"), tmp.path / "drag",
                    {std::to_string(left + tx), std::to_string(top + ty), file_uri(file), file_uri(folder)});
  ASSERT_TRUE(drag->wait_exit()) << read_file(drag->err);
  EXPECT_EQ(drag->code(), 0) << read_file(drag->err);
  // The page closes the window once it has the drop.
  EXPECT_TRUE(shell->wait_exit()) << read_file(shell->err);
  EXPECT_EQ(shell->code(), 0) << read_file(shell->err);

  auto report = quorl::json::parse(read_file(out));
  ASSERT_TRUE(report && report->is_object()) << read_file(shell->out) << read_file(shell->err);
  const auto& events = report->at("events").as_array();
  // enter, over..., leave for the first drag; enter, over..., drop for the second; never a
  // DOM drop.
  std::string kinds;
  for (const auto& e : events) kinds += std::string(e.at("type").as_string()) + " ";
  static const std::regex flow("^enter (over )*leave enter (over )*drop $");
  EXPECT_TRUE(std::regex_match(kinds, flow)) << kinds;
  const auto& drop = events.back().as_object();
  EXPECT_EQ(quorl::json::write(drop.at("paths")),
            quorl::json::write(boost::json::array{file.string(), folder.string()}));
  const double dpr = report->at("dpr").to_number<double>();
  EXPECT_EQ(drop.at("position").at("x").to_number<double>() / dpr, tx + 5);
  EXPECT_EQ(drop.at("position").at("y").to_number<double>() / dpr, ty + 5);
  for (const auto& e : events) EXPECT_EQ(e.at("paths"), drop.at("paths")) << quorl::json::write(e);
}

// The real front end in the window, driven by the X server's own mouse and keys: a menu opened
// from the keys shows which item has the focus. The engine remembers the person's earlier click
// and leaves a focus that a script moves in answer to a key without :focus-visible, so the page
// draws the ring from what it knows of the keys itself.
TEST_F(DesktopWindow, MenuOpenedFromTheKeysShowsItsFocusedItem) {
  if (run("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
  const fs::path source = fs::path(env_or("QUORL_SOURCE_DIR", "."));
  const fs::path dist = source / "ui/dist";
  if (!fs::exists(dist / "index.html")) GTEST_SKIP() << "the front end is not built (ui/dist)";
  TempDir tmp;
  const fs::path pages = tmp.path / "pages";
  const fs::path work = tmp.path / "work";
  fs::create_directories(work);
  fs::copy(dist, pages, fs::copy_options::recursive);
  fs::copy_file(source / "tests/desktop/page/focus-ring.js", pages / "focus-ring.js");
  const fs::path out = work / "ring.json";
  const fs::path ready = work / "ready.json";
  const fs::path focused = work / "focused.txt";
  write_file(pages / "config.js", "window.QUORL_TEST = " +
                                      quorl::json::write(boost::json::object{
                                          {"out", out.string()}, {"ready", ready.string()}, {"focused", focused.string()}}) +
                                      ";\n");
  std::string index = read_file(pages / "index.html");
  const auto head = index.find("</head>");
  ASSERT_NE(head, std::string::npos);
  index.insert(head, "<script src=\"/config.js\"></script><script src=\"/focus-ring.js\"></script>");
  write_file(pages / "index.html", index);

  Env env = user_env(tmp.path);
  env["QUORL_TEST_PAGES"] = pages.string();
  auto shell = spawn(testshell(), env, tmp.path / "shell");
  ASSERT_TRUE(wait_for([&] { return fs::exists(ready) && !read_file(ready).empty(); }))
      << read_file(shell->out) << read_file(shell->err);
  const std::string id = viewable_window();
  ASSERT_FALSE(id.empty());
  const std::string info = run("xwininfo -id " + id);
  std::smatch m;
  static const std::regex x_re("Absolute upper-left X: +(-?[0-9]+)"), y_re("Absolute upper-left Y: +(-?[0-9]+)");
  ASSERT_TRUE(std::regex_search(info, m, x_re));
  const int left = std::stoi(m[1].str());
  ASSERT_TRUE(std::regex_search(info, m, y_re));
  const int top = std::stoi(m[1].str());
  auto at = quorl::json::parse(read_file(ready));
  ASSERT_TRUE(at && at->is_object()) << read_file(ready);
  const int x = left + static_cast<int>(at->at("x").to_number<double>());
  const int y = top + static_cast<int>(at->at("y").to_number<double>());

  // A click into the search field, the page moves the focus to "Новая сессия", Down opens it.
  run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  ASSERT_TRUE(wait_for([&] { return fs::exists(focused); })) << read_file(shell->out) << read_file(shell->err);
  run("xdotool key Down");
  EXPECT_TRUE(shell->wait_exit()) << read_file(shell->out) << read_file(shell->err);
  shell->stop();

  auto report = quorl::json::parse(read_file(out));
  ASSERT_TRUE(report && report->is_object()) << read_file(shell->out) << read_file(shell->err);
  const std::string seen = quorl::json::write(*report);
  EXPECT_EQ(report->at("item"), boost::json::value("Подключиться к хосту…")) << seen;
  // The ring inside the item's shape.
  const auto& shadow = report->at("boxShadow");
  EXPECT_TRUE(shadow.is_string() && std::string(shadow.as_string()).find("inset") != std::string::npos)
      << seen;
}

TEST_F(DesktopWindow, LogFollowsNoColorAndFilterRules) {
  struct Case {
    const char* name;
    std::optional<std::string> quorl_log;
    std::optional<std::string> no_color;
    bool log_file_blocked;  // orvanel.log cannot be opened: events go to standard output
    bool desktop_line;      // the program's info line passes the filter
    bool stdout_coloured;
  };
  const Case cases[] = {
      {"file", std::nullopt, std::nullopt, false, true, false},
      {"file, NO_COLOR=1", std::nullopt, "1", false, true, false},
      {"stdout, NO_COLOR empty", std::nullopt, "", true, true, true},
      {"stdout, NO_COLOR=1", std::nullopt, "1", true, true, false},
      {"unparsable filter", "quorl_desktop=loud,=", std::nullopt, false, true, false},
      {"filter without the program", "quorl_server=info", std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    Env env = user_env(tmp.path);
    if (c.quorl_log) env["QUORL_LOG"] = *c.quorl_log;
    if (c.no_color) env["NO_COLOR"] = *c.no_color;
    const fs::path log_file = data_dir(tmp.path) / "orvanel.log";
    if (c.log_file_blocked) fs::create_directories(log_file);  // a folder where the file should be
    auto p = spawn(program(), env, tmp.path / "run");
    auto output = [&] { return plain(c.log_file_blocked ? read_file(p->out) : read_file(log_file)); };

    ASSERT_TRUE(wait_for([&] { return output().find("quorl_server: ядро слушает") != std::string::npos; }))
        << read_file(p->out) << read_file(p->err);
    ASSERT_FALSE(viewable_window().empty());  // the port line, if any, is written before the window
    EXPECT_EQ(logged_port(output()).has_value(), c.desktop_line) << output();
    EXPECT_EQ(read_file(p->out).find("\x1b[") != std::string::npos, c.stdout_coloured) << read_file(p->out);
    if (!c.log_file_blocked) {
      EXPECT_EQ(read_file(log_file).find('\x1b'), std::string::npos);
      EXPECT_EQ(read_file(p->out).find("ядро слушает"), std::string::npos);
    }
    p->stop();
    EXPECT_EQ(p->code(), 0) << read_file(p->err);
  }
}

TEST_F(DesktopWindow, StartFailuresEndWithTheirMessages) {
  TempDir tmp;
  write_file(tmp.path / "not-a-folder", "x");
  fs::create_directories(tmp.path / "empty-pages");
  struct Case {
    const char* name;
    bool testshell;
    Env env;
    int code;
    std::string stderr_start;
    std::string stderr_has;
  };
  const Case cases[] = {
      {"no display", false, {{"DISPLAY", std::nullopt}}, 1, "не удалось запустить окно: ", ""},
      {"unreachable display", false, {{"DISPLAY", ":4999"}}, 1, "не удалось запустить окно: ", ":4999"},
      // The core cannot open its store: the set-up step's error, and no window.
      {"data folder cannot be made",
       false,
       {{"XDG_DATA_HOME", (tmp.path / "not-a-folder/data").string()}},
       1,
       "",
       (tmp.path / "not-a-folder/data/quorl").string()},
      {"no entry page", true, {{"QUORL_TEST_PAGES", (tmp.path / "empty-pages").string()}}, 101, "", "index.html"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = tmp.path / std::to_string(n++);
    Env env = user_env(root);
    for (const auto& [k, v] : c.env) env[k] = v;
    auto p = spawn(c.testshell ? testshell() : program(), env, root / "run");
    ASSERT_TRUE(p->wait_exit());
    EXPECT_EQ(p->code(), c.code) << read_file(p->err);
    const std::string err = read_file(p->err);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(err.rfind(c.stderr_start, 0), 0u) << err;
    EXPECT_NE(err.find(c.stderr_has), std::string::npos) << err;
  }
}

}  // namespace
