// The command-line assistants against fake `claude` and `codex` scripts in a temporary
// search path: probes, the exact command lines, every failure message, and a tool that
// hangs past a shortened limit (ended with what it started, and reaped).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "assistant/cli_assistant.hpp"
#include "fixtures/temp_dir.hpp"
#include "loop.hpp"

namespace quorl::assistant::cli {
namespace {

using namespace std::chrono_literals;
using testing::Loop;

// Reads raw bytes, NULs included. A file that cannot be opened gives an empty string, not an
// error.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Undoes the `printf '%s\0'` of the fake tools: the text has to be empty or end in NUL, since that
// byte closes the last argument too. "-p\0hi\0" gives {"-p", "hi"}, and two NULs in a row give an
// empty argument.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find('\0', pos);
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Takes the one-letter process state from Linux's /proc. 0 means there is no entry for the pid, so
// the process has ended and been reaped; a zombie still has its entry, with the letter Z.
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  // The name field stands in parentheses and may itself hold blanks or a `)`, so the search runs
  // from the end of the line. In "42 (sh) S 1" the bracket is at index 6 and the state at 8.
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// A folder of fake tools. Each tool is a shell script whose branches (version probe,
// login-status probe, answer run) the test writes; every start is counted in `runs` and
// the answer run's arguments are kept NUL-separated in `{tool}.args`.
class FakeTools {
 public:
  FakeTools() { std::filesystem::create_directories(bin()); }

  std::filesystem::path bin() const { return dir_ / "bin"; }
  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

  // The three branch texts are pasted in as shell code, so they may hold several commands and
  // lines. A login probe whose second word is not `status` exits 9 and an unknown first word exits
  // 8, which makes a changed command line show up as a failed step.
  void tool(const std::string& name, const std::string& version, const std::string& login, const std::string& answer) {
    const std::string login_word = name == "claude" ? "auth" : "login";
    const std::string answer_word = name == "claude" ? "-p" : "exec";
    const auto path = bin() / name;
    // The unnamed stream closes at the end of this statement, so the script is complete before it
    // is started; Linux refuses to execute a file still open for writing. `printf` repeats its
    // format for each argument, which is how each one gets its own NUL.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "echo \"$1\" >> '" << file("runs").string() << "'\n"
                        << "case \"$1\" in\n"
                        << "  --version) " << version << " ;;\n"
                        << "  " << login_word << ") [ \"$2\" = status ] || exit 9\n    " << login << " ;;\n"
                        << "  " << answer_word << ") printf '%s\\0' \"$@\" > '" << file(name + ".args").string()
                        << "'\n    " << answer << " ;;\n"
                        << "  *) exit 8 ;;\n"
                        << "esac\n";
    ::chmod(path.c_str(), 0755);
  }

  Settings settings() const {
    Settings s;
    // The fake folder comes first so that its `claude` and `codex` win over installed ones; the
    // system folders stay for `sleep`, `head` and `cat`, which the scripts call.
    s.environment = Environment{bin().string() + ":/usr/bin:/bin", dir_ / "home"};
    return s;
  }

  // Gives the first argument of each start, in the order the scripts appended them. With no tool
  // started the file is missing and the list is empty.
  std::vector<std::string> runs() const {
    std::vector<std::string> out;
    std::ifstream in(file("runs"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  fixtures::TempDir dir_{"quorl-cli"};
};

std::vector<Message> conversation() { return {{"user", "как посмотреть диск?"}, {"assistant", "df -h"}}; }
const char* const kPrompt = "user: как посмотреть диск?\n\nassistant: df -h";

// Folds both outcomes into one string so that a table row needs a single expected text. The
// "(answer) " prefix keeps an answer from passing for an error with the same words.
std::string error_of(const Result<std::string>& r) { return r ? "(answer) " + *r : r.error().text(); }

TEST(CliAsk, RunsTheToolWithItsExactCommandLine) {
  FakeTools fakes;
  fakes.tool("claude", "exit 0", "exit 0", "echo 'claude says'");
  fakes.tool("codex", "exit 0", "exit 0", "echo 'codex says'");
  Loop loop;
  auto a = loop.run(ask("claude-cli", conversation(), fakes.settings()));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(*a, "claude says");
  EXPECT_EQ(split_nul(slurp(fakes.file("claude.args"))), (std::vector<std::string>{"-p", kPrompt}));

  auto b = loop.run(ask("codex-cli", conversation(), fakes.settings()));
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(*b, "codex says");
  EXPECT_EQ(split_nul(slurp(fakes.file("codex.args"))),
            (std::vector<std::string>{"exec", "--sandbox", "read-only", kPrompt}));
  // Each question probes again: version, login status, answer.
  EXPECT_EQ(fakes.runs(), (std::vector<std::string>{"--version", "auth", "-p", "--version", "login", "exec"}));
}

TEST(CliAsk, AnEmptyConversationIsAnEmptyLastArgument) {
  FakeTools fakes;
  fakes.tool("claude", "exit 0", "exit 0", "echo ok");
  Loop loop;
  auto a = loop.run(ask("claude-cli", {}, fakes.settings()));
  ASSERT_TRUE(a) << a.error().text();
  // The length is given because a plain C string would end at the first NUL. The four bytes are
  // "-p", its NUL, then the NUL of an empty argument; with the empty prompt left out there would
  // be three.
  EXPECT_EQ(slurp(fakes.file("claude.args")), std::string("-p\0\0", 4));
}

TEST(CliAsk, EveryOutcomeOfTheAnswerRun) {
  const std::string noise(500, 'x');
  // Exit 0 makes standard output the answer, trimmed, with invalid UTF-8 replaced by U+FFFD. A
  // non-zero exit or a signal makes the trimmed standard error the message, cut to 300 characters
  // plus an ellipsis; standard output is not quoted then, so `an answer` with exit 1 leaves
  // nothing after the colon.
  struct Case {
    std::string name;
    std::string answer;  // the answer branch of the fake
    std::string expected;
  } cases[] = {
      {"warnings on stderr are dropped", "echo 'warning: old config' >&2\nprintf '  ответ \\n\\n'", "(answer) ответ"},
      {"exit 1 with 500 characters", "printf '" + noise + "' >&2\nexit 1",
       "claude завершился с ошибкой: " + std::string(300, 'x') + "…"},
      {"exit 1 with only an answer", "echo 'an answer'\nexit 1", "claude завершился с ошибкой: "},
      {"exit 2 with stderr around blanks", "printf '\\n  no network \\n' >&2\nexit 2",
       "claude завершился с ошибкой: no network"},
      {"ended by a signal", "echo 'half' >&2\nkill -KILL $$", "claude завершился с ошибкой: half"},
      {"empty output", "printf ' \\n\\t\\n'", "claude ответил пустотой — попробуйте ещё раз"},
      {"no output", "exit 0", "claude ответил пустотой — попробуйте ещё раз"},
      {"broken bytes", "printf 'a\\377b'", "(answer) a\xef\xbf\xbd" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fakes;
    fakes.tool("claude", "exit 0", "exit 0", c.answer);
    Loop loop;
    EXPECT_EQ(error_of(loop.run(ask("claude-cli", conversation(), fakes.settings()))), c.expected);
  }
}

TEST(CliAsk, ProbesComeFirst) {
  struct Case {
    std::string name;
    std::string provider;
    std::string version;
    std::string login;
    std::string expected;
    // Shows how far the question got: a failed version probe stops it before the login probe, a
    // failed login probe before the answer, and a provider that is no command-line tool starts
    // nothing.
    std::vector<std::string> runs;
  } cases[] = {
      {"not installed", "claude-cli", "exit 127", "exit 0",
       "claude не найден в PATH этого компьютера. Установите его и перезапустите Orvanel.", {"--version"}},
      {"not signed in", "claude-cli", "exit 0", "exit 1",
       "claude не авторизован. Откройте терминал на этом компьютере, выполните `claude login` и попробуйте снова.",
       {"--version", "auth"}},
      {"codex not signed in", "codex-cli", "exit 0", "echo 'Not logged in' >&2; exit 1",
       "codex не авторизован. Откройте терминал на этом компьютере, выполните `codex login` и попробуйте снова.",
       {"--version", "login"}},
      {"not a command-line provider", "open-router", "exit 0", "exit 0", "Это не CLI-провайдер", {}},
      {"not a command-line provider either", "proxy-api", "exit 0", "exit 0", "Это не CLI-провайдер", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fakes;
    fakes.tool("claude", c.version, c.login, "echo answered");
    fakes.tool("codex", c.version, c.login, "echo answered");
    Loop loop;
    EXPECT_EQ(error_of(loop.run(ask(c.provider, conversation(), fakes.settings()))), c.expected);
    EXPECT_EQ(fakes.runs(), c.runs);
  }
}

TEST(CliAsk, AMissingToolIsNotFound) {
  FakeTools fakes;
  Loop loop;
  EXPECT_EQ(error_of(loop.run(ask("codex-cli", conversation(), fakes.settings()))),
            "codex не найден в PATH этого компьютера. Установите его и перезапустите Orvanel.");
}

// A tool that hangs after starting a helper of its own: at the limit both are ended, not
// left to pile up with every question asked again.
TEST(CliAsk, AHangingToolEndsAtItsLimitWithItsHelpers) {
  FakeTools fakes;
  const auto pid_file = fakes.file("pid");
  const auto helper_file = fakes.file("helper");
  // `$!` is the helper's pid and `$$` the script's own. The helper's streams go to /dev/null so
  // that it does not hold the tool's output open, and both pids are written before the long sleep
  // so that they are on disk when the limit strikes.
  fakes.tool("claude", "exit 0", "exit 0",
             "sleep 30 </dev/null >/dev/null 2>&1 &\necho $! > '" + helper_file.string() + "'\necho $$ > '" +
                 pid_file.string() + "'\nsleep 30\necho late");
  auto settings = fakes.settings();
  // Shortens the answer run alone; the two probes before it keep their default limits.
  settings.limits.cli_answer = 300ms;
  Loop loop;
  EXPECT_EQ(error_of(loop.run(ask("claude-cli", conversation(), settings))), "claude не ответил за отведённое время");
  const pid_t pid = static_cast<pid_t>(std::stol(slurp(pid_file)));
  const pid_t helper = static_cast<pid_t>(std::stol(slurp(helper_file)));
  // The tool is reaped by us; its helper, now a child of the system's first process, is
  // at most a zombie waiting for that one.
  const auto until = std::chrono::steady_clock::now() + 15s;
  // Ending a process takes a moment, so the states are polled. The 15 s deadline is shorter than
  // the 30 s sleeps, so a helper that is gone in time was ended and did not simply finish.
  while ((state_of(pid) != 0 || (state_of(helper) != 0 && state_of(helper) != 'Z')) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(state_of(pid), 0) << "not reaped: state " << state_of(pid);
  EXPECT_TRUE(state_of(helper) == 0 || state_of(helper) == 'Z') << "helper left running: " << state_of(helper);
}

// Peak resident memory of this process, in KiB.
long peak_kib() {
  std::ifstream in("/proc/self/status");
  // For "VmHWM:   5120 kB" six characters are skipped, then stol passes over the blanks and stops
  // at the unit, giving 5120.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

// A tool that writes a gigabyte is cut off at the mark: the question gets an answer
// instead of this process taking the whole gigabyte in.
TEST(CliAsk, AFloodingToolIsCutOffAtTheMark) {
  FakeTools fakes;
  fakes.tool("claude", "exit 0", "exit 0", "head -c 1073741824 /dev/zero");
  // The peak covers the whole life of the process and does not fall, so earlier tests count in it;
  // the difference is what this one added.
  const long before = peak_kib();
  Loop loop;
  EXPECT_EQ(error_of(loop.run(ask("claude-cli", conversation(), fakes.settings()))),
            "claude ответил непонятным: ответ длиннее 16 МиБ");
  // 256 MiB leaves ample room above the 16 MiB mark and is still a quarter of what the tool tries
  // to write.
  EXPECT_LT(peak_kib() - before, 256L * 1024) << "peak grew by " << peak_kib() - before << " KiB";
}

// A helper the tool leaves behind after answering is ended with it.
TEST(CliAsk, HelpersLeftBehindByAnAnswerAreEnded) {
  FakeTools fakes;
  const auto helper_file = fakes.file("helper");
  fakes.tool("claude", "exit 0", "exit 0",
             "sleep 30 </dev/null >/dev/null 2>&1 &\necho $! > '" + helper_file.string() + "'\necho answered");
  Loop loop;
  EXPECT_EQ(error_of(loop.run(ask("claude-cli", conversation(), fakes.settings()))), "(answer) answered");
  const pid_t helper = static_cast<pid_t>(std::stol(slurp(helper_file)));
  // Again shorter than the helper's 30 s sleep, so its disappearance cannot be a normal finish.
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (state_of(helper) != 0 && state_of(helper) != 'Z' && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(state_of(helper) == 0 || state_of(helper) == 'Z') << "helper left running: " << state_of(helper);
}

TEST(CliDetect, StatesOfBothTools) {
  struct Case {
    std::string name;
    // A failed version probe also makes authed false, whatever the login branch would say, as in
    // "codex broken". The `cat` of the last case returns only if the probe's standard input comes
    // to an end.
    std::string claude_version, claude_login, codex_version, codex_login;
    bool claude_installed, claude_authed, codex_installed, codex_authed;
  } cases[] = {
      {"both ready", "exit 0", "exit 0", "exit 0", "exit 0", true, true, true, true},
      {"claude signed out", "exit 0", "exit 1", "exit 0", "exit 0", true, false, true, true},
      {"codex broken", "exit 0", "exit 0", "exit 1", "exit 0", true, true, false, false},
      {"probe output goes nowhere", "cat; echo v1; echo warn >&2", "exit 0", "exit 0", "exit 0", true, true, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTools fakes;
    fakes.tool("claude", c.claude_version, c.claude_login, "exit 0");
    fakes.tool("codex", c.codex_version, c.codex_login, "exit 0");
    Loop loop;
    const Detected d = loop.run(detect(fakes.settings()));
    EXPECT_EQ(d.claude.installed, c.claude_installed);
    EXPECT_EQ(d.claude.authed, c.claude_authed);
    EXPECT_EQ(d.codex.installed, c.codex_installed);
    EXPECT_EQ(d.codex.authed, c.codex_authed);
    if (!c.codex_installed) {
      for (const auto& run : fakes.runs()) EXPECT_NE(run, "login") << "no login probe for a tool that is not there";
    }
  }
}

TEST(CliDetect, NothingInstalled) {
  FakeTools fakes;
  Loop loop;
  const Detected d = loop.run(detect(fakes.settings()));
  EXPECT_FALSE(d.claude.installed || d.claude.authed || d.codex.installed || d.codex.authed);
}

TEST(CliDetect, AHangingVersionProbeMeansNotInstalled) {
  FakeTools fakes;
  // Six seconds outlast both the 300 ms limit and the 4 s bound below, so waiting for the script
  // would fail the test.
  fakes.tool("claude", "sleep 6", "exit 0", "exit 0");
  fakes.tool("codex", "exit 0", "exit 0", "exit 0");
  auto settings = fakes.settings();
  settings.limits.cli_version_probe = 300ms;
  Loop loop;
  const auto start = std::chrono::steady_clock::now();
  const Detected d = loop.run(detect(settings));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // the hanging probe was not waited out
  EXPECT_FALSE(d.claude.installed);
  EXPECT_FALSE(d.claude.authed);
  EXPECT_TRUE(d.codex.installed && d.codex.authed);
}

TEST(CliDetect, BothToolsAreProbedAtTheSameTime) {
  FakeTools fakes;
  // Three seconds fit in the default version limit, as both tools still come out signed in below.
  fakes.tool("claude", "sleep 3", "exit 0", "exit 0");
  fakes.tool("codex", "sleep 3", "exit 0", "exit 0");
  Loop loop;
  const auto start = std::chrono::steady_clock::now();
  const Detected d = loop.run(detect(fakes.settings()));
  // One after the other would take 6 s; the rest leaves room for a busy machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(d.claude.authed && d.codex.authed);
}

}  // namespace
}  // namespace quorl::assistant::cli
