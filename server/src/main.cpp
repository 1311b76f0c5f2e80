// quorl-server: the core server on its own, for a machine that serves the front end to
// browsers and acts as a sync server for other installations.
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "assistant/assistant.hpp"
#include "cloud/timeweb.hpp"
#include "engine/core.hpp"
#include "server.hpp"
#include "shop/proxyline.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

#ifdef QUORL_HAVE_STORE
#include "store/paths.hpp"
#endif
#ifdef QUORL_HAVE_CRYPTO
#include "crypto/random.hpp"
#endif

namespace {

using quorl::Result;
using quorl::Secret;

// Goes to stdout with exit status 0 for --help, and to stderr after the reason, with status 2, for
// a bad command line. The options are parsed by hand in main, so a new one has to be added in both
// places.
constexpr std::string_view kUsage =
    "usage: quorl-server [--data DIR] [--addr HOST:PORT] [--token TOKEN | --token-file FILE | --no-token]\n"
    "                    [--static DIR] [--register-word WORD] [--local] [--ensure-user]\n"
    "                    [--threads N] [--service NAME=URL ...] [--ssh-port PORT]\n"
    "                    [--trusted-proxy ADDR[,ADDR...]]\n"
    "Without a token, one is drawn and printed; --token-file keeps it out of the process list.\n"
    "--no-token admits every /rpc socket: for a sync server that browsers reach and sign in to.\n"
    "--service points an outside service (timeweb, proxyline, openrouter) at another base address,\n"
    "such as a stand-in for tests.\n"
    "--ssh-port names the port of this computer's SSH server that publishing offers (22 by default).\n"
    "--trusted-proxy names the reverse proxies in front of the server (IP addresses): for their\n"
    "connections the client is the address they put in X-Forwarded-For (or X-Real-IP), and every\n"
    "per-client limit counts that client. Without it, callers from loopback are not limited one by one.\n";

// Without the store library the rule is worked out here: XDG_DATA_HOME=/srv/d gives /srv/d/quorl,
// otherwise HOME=/home/u gives /home/u/.local/share/quorl. With neither, the relative "quorl"
// lands in the working directory.
std::filesystem::path default_data_dir() {
#ifdef QUORL_HAVE_STORE
  return quorl::store::default_data_dir();
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME counts; a relative or empty one falls through to HOME.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "quorl";
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local/share/quorl";
  return "quorl";
#endif
}

Result<std::string> draw_token() {
#ifdef QUORL_HAVE_CRYPTO
  return quorl::crypto::random_token();
#else
  unsigned char bytes[32];
  // A short read counts as a failure too: the rest of `bytes` would be uninitialised and still end
  // up in the token.
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    return quorl::fail("системный генератор случайных чисел недоступен");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first, two digits a byte: 0xa7 gives 10 and 7, so "a7", and the 32 bytes become 64
    // characters.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
#endif
}

// The text is trimmed, so the newline an editor leaves at the end is not part of the token. A file
// that cannot be opened and one holding only blanks are both errors, which main turns into exit
// status 1.
Result<Secret> read_token_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return quorl::fail("не прочитать " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  Secret token(std::string(quorl::util::trim(all)));
  // Wiped only after `token` has its own copy, since trimming reads from `all`.
  quorl::secure_wipe(all.data(), all.size());
  if (token.empty()) return quorl::fail("пустой токен в " + file.string());
  return token;
}

// Where the outside services are, by name; the real addresses unless told otherwise.
struct Services {
  // An unset field leaves the core's own address for that service untouched.
  std::optional<std::string> timeweb;
  std::optional<std::string> proxyline;
  std::optional<std::string> openrouter;

  bool set(std::string_view spec) {
    const auto eq = spec.find('=');
    // For "timeweb=" the sign is at 7 and the size is 8, so the empty URL is refused here.
    if (eq == std::string_view::npos || eq + 1 == spec.size()) return false;
    const std::string_view name = spec.substr(0, eq);
    std::string url(spec.substr(eq + 1));
    if (name == "timeweb") timeweb = std::move(url);
    else if (name == "proxyline") proxyline = std::move(url);
    else if (name == "openrouter") openrouter = std::move(url);
    else return false;
    return true;
  }

  void apply(quorl::engine::Core& core) const {
    if (timeweb) core.part<quorl::cloud::timeweb::Endpoint>().base = *timeweb;
    if (proxyline) core.part<quorl::shop::proxyline::Endpoint>().base = *proxyline;
    if (openrouter) core.part<quorl::assistant::Reach>().openrouter.base = *openrouter;
  }
};

// Returns the status for main to hand back: 2 marks a bad command line, while failures during
// startup give 1.
int usage_error(std::string_view message) {
  std::cerr << "quorl-server: " << message << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  quorl::server::ServerConfig config;
  std::optional<std::filesystem::path> data;
  std::optional<std::filesystem::path> token_file;
  bool no_token = false;
  Services services;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves `i` onto the value, so the loop does not parse it as an option. Whatever follows is
    // taken, even with leading dashes: "--data --local" names a directory "--local". Null means
    // the command line ended.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--local") {
      config.local = true;
    } else if (arg == "--no-token") {
      no_token = true;
    } else if (arg == "--service") {
      if (!(v = value())) return usage_error("--service needs a value");
      if (!services.set(v)) return usage_error("--service takes timeweb=URL, proxyline=URL or openrouter=URL");
    } else if (arg == "--trusted-proxy") {
      if (!(v = value())) return usage_error("--trusted-proxy needs a value");
      const std::string_view list = v;
      for (std::size_t start = 0; start <= list.size();) {
        auto comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        const auto one = quorl::util::trim(list.substr(start, comma - start));
        if (one.empty()) return usage_error("--trusted-proxy takes IP addresses separated by commas");
        // Repeating the option adds to the list. The entries stay text here; whether they are
        // addresses is not checked in this loop.
        config.trusted_proxies.emplace_back(one);
        start = comma + 1;
      }
    } else if (arg == "--ensure-user") {
      config.ensure_user = true;
    } else if (arg == "--data" || arg == "--addr" || arg == "--token" || arg == "--token-file" ||
               arg == "--static" || arg == "--register-word" || arg == "--threads" || arg == "--ssh-port") {
      // Only a missing value is caught here; an empty one ("") passes, so options that cannot take
      // it check for themselves.
      if (!(v = value())) return usage_error(std::string(arg) + " needs a value");
      if (arg == "--data") data = v;
      if (arg == "--addr") config.addr = v;
      if (arg == "--token") {
        if (!*v) return usage_error("--token needs a value");
        config.token = Secret(std::string(v));
      }
      if (arg == "--token-file") token_file = v;
      if (arg == "--static") config.static_dir = v;
      if (arg == "--register-word") config.register_word = Secret(std::string(v));
      if (arg == "--threads") config.threads = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
      if (arg == "--ssh-port") {
        char* end = nullptr;
        const unsigned long port = std::strtoul(v, &end, 10);
        // `end` catches trailing text such as "22x". The range is checked before the cast below,
        // which would otherwise turn 65558 into 22.
        if (!*v || *end != '\0' || port == 0 || port > 65535) return usage_error("--ssh-port takes a port number");
        config.ssh_port = static_cast<std::uint16_t>(port);
      }
    } else {
      return usage_error("unknown argument " + std::string(arg));
    }
  }
  // Checked after the loop, so the order of the options does not matter. From here on at most one
  // source of the token is left.
  if (config.token && token_file) return usage_error("--token and --token-file exclude each other");
  if (no_token && (config.token || token_file)) return usage_error("--no-token excludes --token and --token-file");
  // Every socket would be signed in as the local user without a word: any web page the
  // user opens could run shells on this machine.
  if (no_token && config.local && config.ensure_user) {
    return usage_error(
        "--no-token with --local and --ensure-user would let any web page run commands as this user; "
        "drop --no-token (a token is drawn and printed) or --ensure-user");
  }

  // Registration trims the word a client sends, so blanks around the configured one would
  // make it match nothing: they are dropped here, and a word of blanks alone is refused.
  if (config.register_word && !config.register_word->empty()) {
    const auto trimmed = quorl::util::trim(config.register_word->view());
    if (trimmed.empty()) return usage_error("--register-word is blank");
    if (trimmed.size() != config.register_word->size()) {
      std::cerr << "quorl-server: the blanks around the registration word were dropped\n";
      // The new string is built before the old Secret is replaced, because `trimmed` may still
      // look into it.
      config.register_word = Secret(std::string(trimmed));
    }
  }

  config.data_dir = data ? *data : default_data_dir();
  std::error_code ec;
  std::filesystem::create_directories(config.data_dir, ec);
  // Owner-only access, also for a directory that already existed, and set before the log is opened
  // there.
  if (!ec) ::chmod(config.data_dir.c_str(), 0700);
  quorl::log::init(config.data_dir);

  bool drawn = false;
  if (token_file) {
    auto token = read_token_file(*token_file);
    if (!token) {
      std::cerr << "quorl-server: " << token.error().text() << "\n";
      return 1;
    }
    config.token = std::move(*token);
  } else if (!config.token && !no_token) {
    auto token = draw_token();
    if (!token) {
      std::cerr << "quorl-server: " << token.error().text() << "\n";
      return 1;
    }
    config.token = Secret(std::move(*token));
    drawn = true;
  }
  // Copied now because `config` is moved into start() below. It stays empty unless the token was
  // drawn, so one the operator supplied is not echoed.
  const Secret printed_token = drawn ? *config.token : Secret();

  // The connection cap follows the descriptor limit: raise it as far as the system allows,
  // up to a number the shells and tools started from here still handle well.
  if (struct rlimit limit {}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    // A soft limit of 1024 under a hard one of 524288 becomes 65536; under a hard one of 4096 it
    // becomes 4096. A soft limit already above the target is left alone.
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
    if (limit.rlim_cur < wanted) {
      limit.rlim_cur = wanted;
      (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
  }

  // The server's threads inherit this mask, so the signals reach sigwait below only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Has to come before start(), as a thread takes its mask when it is created. A signal that
  // arrives during startup stays pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto server = quorl::server::start(std::move(config), [&](quorl::engine::Core& core) { services.apply(core); });
  if (!server) {
    std::cerr << "quorl-server: " << server.error().text() << "\n";
    return 1;
  }
  std::cout << "listening on " << server->address() << "\n";
  if (drawn) std::cout << "token " << printed_token.view() << "\n";
  // Flushed by hand: into a pipe or file stdout is buffered in blocks, and main now sleeps, so a
  // waiting script would not see the address.
  std::cout.flush();

  int sig = 0;
  sigwait(&signals, &sig);
  // Runs on the main thread as ordinary code, not inside a signal handler, so it may lock and
  // allocate.
  server->stop();
  return 0;
}
