/*
 * Pins both ends of reading shell history from a remote host: the exact shell line that prints the
 * history files, and the parser that turns that printout back into entries. The two meet in the
 * marker line, "##QUORL##" and a path, which the command prints before each file and the parser
 * uses to assign the lines after it. The parser cases feed in hand-written printouts, so no shell
 * or server runs here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/remote_history.hpp"

namespace quorl::ssh::history {
namespace {

using model::RemoteHistoryEntry;

// An empty `at` means the entry has no known time; `src` is the path as the marker gave it, after
// trimming.
RemoteHistoryEntry E(std::string cmd, std::optional<std::int64_t> at, std::string src) {
  return RemoteHistoryEntry{std::move(cmd), at, std::move(src)};
}

TEST(RemoteHistory, CommandTextIsTheFixedLineWithTheLimit) {
  // The limit goes to `tail` for each file, so 500 allows up to 500 lines from every file, not in
  // total. An unset HISTFILE or an unreadable file prints no marker at all. HISTFILE may name one
  // of the later files, which is then printed twice.
  EXPECT_EQ(remote_command(500),
            "sh -c 'for f in \"$HISTFILE\" \"$HOME/.bash_history\" \"$HOME/.zsh_history\" "
            "\"$HOME/.local/share/fish/fish_history\"; do [ -n \"$f\" ] && [ -r \"$f\" ] && "
            "{ printf \"##QUORL##%s\\n\" \"$f\"; tail -n 500 \"$f\"; }; done'");
}

struct ParseCase {
  const char* name;
  std::string output;
  std::vector<RemoteHistoryEntry> want;
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, GivesEntriesNewestFirstPerFile) { EXPECT_EQ(parse(GetParam().output), GetParam().want); }

// The path in the marker decides how lines are read: the same ": time:0;command" form is split
// under this zsh path but kept as plain text under .histfile.
const std::string B = "/home/u/.bash_history";
const std::string Z = "/home/u/.zsh_history";
const std::string F = "/home/u/.local/share/fish/fish_history";

// Repeats keep their newest place: ls, cd /, ls in the first file gives ls, cd /, and the second
// file's ls adds nothing. Case names become test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Parse,
    ::testing::Values(
        ParseCase{"bash_time_stamp", "##QUORL##" + B + "\n#1700000000\nls -la\n", {E("ls -la", 1700000000, B)}},
        ParseCase{"bash_blank_line_clears_time", "##QUORL##" + B + "\n#1700000000\n\nls -la\n", {E("ls -la", {}, B)}},
        ParseCase{"bash_comment_is_a_command", "##QUORL##" + B + "\n# not a time\n", {E("# not a time", {}, B)}},
        ParseCase{"bash_newest_first", "##QUORL##" + B + "\none\ntwo\n", {E("two", {}, B), E("one", {}, B)}},
        ParseCase{"zsh_extended_and_continuation",
                  "##QUORL##" + Z + "\n: 1700000000:0;git status\n  --short\n",
                  {E("git status\n  --short", 1700000000, Z)}},
        ParseCase{"zsh_plain_lines_join_the_first", "##QUORL##" + Z + "\nfirst\nsecond\n\nthird\n",
                  {E("first\nsecond\nthird", {}, Z)}},
        ParseCase{"fish_cmd_when_paths",
                  "##QUORL##" + F + "\n- cmd: make\n  when: 1700000001\n  paths:\n    - src\n",
                  {E("make", 1700000001, F)}},
        ParseCase{"same_command_kept_in_first_file_only",
                  "##QUORL##" + B + "\nls\ncd /\nls\n##QUORL##" + Z + "\nls\n",
                  {E("ls", {}, B), E("cd /", {}, B)}},
        ParseCase{"histfile_twice_second_all_repeats", "##QUORL##" + B + "\na\n##QUORL##" + B + "\na\n",
                  {E("a", {}, B)}},
        ParseCase{"zsh_histfile_with_other_name_reads_as_bash", "##QUORL##/home/u/.histfile\n: 1700000000:0;ls\n",
                  {E(": 1700000000:0;ls", {}, "/home/u/.histfile")}},
        ParseCase{"file_without_final_newline_swallows_next_marker",
                  "##QUORL##" + B + "\nlast##QUORL##" + Z + "\nzcmd\n",
                  {E("zcmd", {}, B), E("last##QUORL##" + Z, {}, B)}},
        ParseCase{"marker_lines_only", "##QUORL##" + B + "\n##QUORL##" + Z + "\n", {}},
        ParseCase{"lines_before_first_marker_dropped", "noise\n##QUORL##" + B + "\nls\n", {E("ls", {}, B)}},
        ParseCase{"trailing_space_removed_leading_kept", "##QUORL##" + B + "\n  echo hi  \t\n",
                  {E("  echo hi", {}, B)}},
        ParseCase{"crlf_line_ends", "##QUORL##" + B + "\r\nls\r\n", {E("ls", {}, B)}},
        ParseCase{"marker_path_trimmed", "##QUORL##  " + B + " \nls\n", {E("ls", {}, B)}},
        ParseCase{"empty_output", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole text must be a number that fits 64 signed bits: 9223372036854775807 is read, one more
// gives no value instead of wrapping.
TEST(RemoteHistory, TimeStamps) {
  struct {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {{"1700000000", 1700000000},
               {"+5", 5},
               {"-5", -5},
               {"-9223372036854775808", INT64_MIN},
               {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", {}},
               {"+", {}},
               {"", {}},
               {"12a", {}},
               {" 1", {}}};
  for (auto& c : cases) EXPECT_EQ(read_time_stamp(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quorl::ssh::history
