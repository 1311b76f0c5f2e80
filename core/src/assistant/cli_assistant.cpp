#include "assistant/cli_assistant.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "outside/service.hpp"
#include "process/await.hpp"
#include "util/system_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace quorl::assistant::cli {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

struct Tool {
  std::string_view provider;
  std::string_view name;
  std::array<std::string_view, 2> login_probe;
  std::string_view login_command;
  std::vector<std::string_view> answer_args;  // PROMPT follows them
};

const std::array<Tool, 2>& tools() {
  static const std::array<Tool, 2> table{{
      {"claude-cli", "claude", {"auth", "status"}, "claude login", {"-p"}},
      {"codex-cli", "codex", {"login", "status"}, "codex login", {"exec", "--sandbox", "read-only"}},
  }};
  return table;
}

const Tool* tool_named(std::string_view name) {
  for (const auto& t : tools())
    if (t.name == name) return &t;
  return nullptr;
}

const Tool* tool_of_provider(std::string_view provider) {
  for (const auto& t : tools())
    if (t.provider == provider) return &t;
  return nullptr;
}

// A folder as its components: empty ones and "." are dropped, so "/a//b/" and "/a/./b"
// are "/a/b"; ".." stays what it is.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    const std::size_t slash = path.find('/', pos);
    const std::string_view part = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return out;
}

bool same_folder(std::string_view a, std::string_view b) {
  const bool abs_a = a.starts_with('/'), abs_b = b.starts_with('/');
  return abs_a == abs_b && components(a) == components(b);
}

std::optional<std::filesystem::path> home_from_user_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

// A regular file (symbolic links followed) with an execute bit for anyone.
bool is_program(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

process::Spec spec_of(const Command& command) {
  process::Spec spec;
  spec.program = *command.program;
  spec.path_env = command.path_env;
  // A tool past its limit is ended with everything it started: left running, a hung
  // tool and its helpers would pile up with every question asked again.
  spec.overrun = process::Spec::Overrun::Kill;
  // Helpers it leaves behind once it has answered are ended with it too, for the same
  // reason.
  spec.leftovers = process::Spec::Leftovers::End;
  // An answer is read no further than any outside service's reply.
  spec.output_limit = outside::kMaxReplyBytes;
  return spec;
}

// (Built outside the coroutines: a braced list as an argument there trips g++ 12.)
std::vector<std::string> version_args() { return {"--version"}; }
std::vector<std::string> login_args(const Tool& t) {
  return {std::string(t.login_probe[0]), std::string(t.login_probe[1])};
}

Environment environment_of(const Settings& settings) {
  return settings.environment ? *settings.environment : Environment::of_process();
}

}  // namespace

Environment Environment::of_process() {
  Environment env;
  if (const char* path = std::getenv("PATH")) env.path = path;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    env.home = std::filesystem::path(home);
  } else {
    env.home = home_from_user_database();
  }
  return env;
}

std::vector<std::string> search_list(const Environment& env) {
  std::vector<std::string> list;
  if (env.path) {
    std::string_view rest = *env.path;
    for (;;) {
      const std::size_t colon = rest.find(':');
      list.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  std::vector<std::string> extra{"/opt/homebrew/bin", "/usr/local/bin"};
  if (env.home) {
    for (std::string_view sub : {".local/bin", ".claude/local", ".bun/bin", ".nvm/current/bin"})
      extra.push_back((*env.home / sub).string());
  }
  for (auto& folder : extra) {
    bool known = false;
    for (const auto& have : list) known = known || same_folder(have, folder);
    if (!known) list.push_back(std::move(folder));
  }
  return list;
}

Command spawn(std::string_view tool, const Environment& env) {
  const auto list = search_list(env);
  Command command;
  for (const auto& folder : list) {
    // Only absolute folders are searched: an empty or relative entry would make the
    // working folder's files candidates.
    if (!folder.starts_with('/')) continue;
    std::string candidate = folder;
    if (!candidate.ends_with('/')) candidate += '/';
    candidate.append(tool);
    if (is_program(candidate)) {
      command.program = std::filesystem::path(candidate);
      break;
    }
  }
  std::string joined;
  bool joinable = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].find(':') != std::string::npos) joinable = false;
    if (i > 0) joined += ':';
    joined += list[i];
  }
  if (joinable) command.path_env = std::move(joined);
  return command;
}

asio::awaitable<bool> probe(std::string tool, std::vector<std::string> args, std::chrono::milliseconds limit,
                            Environment env) {
  const Command command = spawn(tool, env);
  if (!command.program) co_return false;
  process::Spec spec = spec_of(command);
  spec.args = std::move(args);
  spec.limit = limit;
  auto ran = co_await process::run(std::move(spec));
  co_return ran && ran->succeeded();
}

asio::awaitable<ToolState> status(std::string tool, Settings settings) {
  ToolState state;
  const Tool* t = tool_named(tool);
  if (t == nullptr) co_return state;
  const Environment env = environment_of(settings);
  auto version = probe(tool, version_args(), settings.limits.cli_version_probe, env);
  state.installed = co_await std::move(version);
  if (state.installed) {
    auto login = probe(tool, login_args(*t), settings.limits.cli_login_probe, env);
    state.authed = co_await std::move(login);
  }
  co_return state;
}

asio::awaitable<Detected> detect(Settings settings) {
  if (!settings.environment) settings.environment = Environment::of_process();
  auto both = status("claude", settings) && status("codex", settings);
  auto [claude, codex] = co_await std::move(both);
  co_return Detected{claude, codex};
}

std::string render_prompt(std::span<const Message> messages) {
  std::string out;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += messages[i].role;
    out += ": ";
    out += messages[i].content;
  }
  return out;
}

asio::awaitable<Result<std::string>> ask(std::string provider, std::vector<Message> messages, Settings settings) {
  const Tool* tool = tool_of_provider(provider);
  if (tool == nullptr) co_return fail("Это не CLI-провайдер");
  const std::string name(tool->name);
  const Environment env = environment_of(settings);

  auto version = probe(name, version_args(), settings.limits.cli_version_probe, env);
  if (!co_await std::move(version))
    co_return fail(fmt::format("{} не найден в PATH этого компьютера. Установите его и перезапустите Orvanel.", name));
  auto login = probe(name, login_args(*tool), settings.limits.cli_login_probe, env);
  if (!co_await std::move(login))
    co_return fail(fmt::format("{} не авторизован. Откройте терминал на этом компьютере, выполните `{}` и попробуйте снова.",
                               name, tool->login_command));

  const Command command = spawn(name, env);
  if (!command.program) {
    // Gone between the probes and the run.
    co_return fail(fmt::format("Не удалось запустить {}: {}. Установлен ли он и есть ли в PATH?", name,
                               util::errno_text(ENOENT)));
  }
  process::Spec spec = spec_of(command);
  for (auto arg : tool->answer_args) spec.args.emplace_back(arg);
  spec.args.push_back(render_prompt(messages));
  spec.capture = true;
  spec.limit = settings.limits.cli_answer;

  auto ran = co_await process::run(std::move(spec));
  if (!ran) {
    co_return fail(
        fmt::format("Не удалось запустить {}: {}. Установлен ли он и есть ли в PATH?", name, ran.error().text()));
  }
  if (ran->end == process::Outcome::End::TimedOut) co_return fail(fmt::format("{} не ответил за отведённое время", name));
  if (ran->end == process::Outcome::End::TooLarge) co_return fail(outside::unreadable_reply(name, outside::kReplyTooLarge));
  if (!ran->succeeded())
    co_return fail(fmt::format("{} завершился с ошибкой: {}", name, outside::brief(util::decode_utf8_lossy(ran->err))));
  std::string answer(util::trim(util::decode_utf8_lossy(ran->out)));
  if (answer.empty()) co_return fail(fmt::format("{} ответил пустотой — попробуйте ещё раз", name));
  co_return answer;
}

}  // namespace quorl::assistant::cli
