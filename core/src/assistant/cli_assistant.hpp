#pragma once
// The command-line assistants installed on this machine (`claude`, `codex`): finding the
// tool, telling whether it is installed and signed in, and asking it one question with the
// whole conversation as one argument. Every run is a child of the program, started by the
// process runner with the extended search path; nothing here touches the network.
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "assistant/gateway.hpp"
#include "task/limits.hpp"
#include "util/error.hpp"

namespace quorl::assistant::cli {

// What the search sees of the program's environment.
struct Environment {
  std::optional<std::string> path;           // PATH; none when unset
  std::optional<std::filesystem::path> home;  // none when no home folder can be found

  // PATH as it is now; HOME when set and not empty, else the user database's entry.
  static Environment of_process();
};

struct Settings {
  // None: the program's environment at the time of each call.
  std::optional<Environment> environment;
  // cli_version_probe, cli_login_probe and cli_answer are the tools' limits.
  task::Limits limits;
};

// The folders searched, in order: PATH's folders, then those of /opt/homebrew/bin,
// /usr/local/bin, ~/.local/bin, ~/.claude/local, ~/.bun/bin, ~/.nvm/current/bin that are
// not already there (the last four only with a home folder). Two folders are the same when
// their components are ("/a/b/" and "/a//b" are "/a/b").
std::vector<std::string> search_list(const Environment& env);

// A prepared run of a tool: the program found on the search list (none when no folder
// holds an executable regular file of that name) and the PATH the child gets (none when a
// folder holds a ":" and the list cannot be joined; the child then inherits ours).
struct Command {
  std::optional<std::filesystem::path> program;
  std::optional<std::string> path_env;
};
Command spawn(std::string_view tool, const Environment& env);

// True only when the tool started, exited within the limit and with status 0. Its streams
// go to the null device; a tool past its limit is killed with its process group (and
// reaped).
boost::asio::awaitable<bool> probe(std::string tool, std::vector<std::string> args,
                                   std::chrono::milliseconds limit, Environment env);

struct ToolState {
  bool installed = false;
  bool authed = false;
};
// The version probe, then (only when installed) the login-status probe.
boost::asio::awaitable<ToolState> status(std::string tool, Settings settings);

struct Detected {
  ToolState claude;
  ToolState codex;
};
// Both tools' states, probed at the same time. Never fails.
boost::asio::awaitable<Detected> detect(Settings settings);

// "{role}: {content}" per message, joined by one blank line.
std::string render_prompt(std::span<const Message> messages);

// Asks the tool of "claude-cli" or "codex-cli" (any other provider: "Это не CLI-провайдер")
// after checking that it is installed and signed in; its trimmed standard output is the
// answer.
boost::asio::awaitable<Result<std::string>> ask(std::string provider, std::vector<Message> messages,
                                                Settings settings);

}  // namespace quorl::assistant::cli
