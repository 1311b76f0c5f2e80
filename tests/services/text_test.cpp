// The pieces of the service frame that are plain functions: brief, the reply charsets,
// the assistant's prompt, and where the command-line tools are looked for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "assistant/cli_assistant.hpp"
#include "fixtures/temp_dir.hpp"
#include "outside/charset.hpp"
#include "outside/service.hpp"

namespace quorl::outside {
namespace {

// `times` counts pieces, not bytes: a piece may be a letter of several bytes.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The limit counts code points, so 300 two-byte "ж" or four-byte emoji fit as well as 300 letters
// "a". The ellipsis comes on top of the 300. Trimming comes first and covers Unicode blanks: the
// case with "b" has 306 code points, loses 3 at each end and is then left uncut.
TEST(Brief, CutsAfter300CodePoints) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {repeat("a", 300), repeat("a", 300)},
      {repeat("a", 301), repeat("a", 300) + "…"},
      {repeat("ж", 400), repeat("ж", 300) + "…"},
      {" \n\t \r\n ", ""},
      {"\u00a0\u3000 " + repeat("b", 300) + " \n\u2029", repeat("b", 300)},
      {"  short  ", "short"},
      {"", ""},
      {repeat("😀", 301), repeat("😀", 300) + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(brief(c.text), c.expected) << c.text;
}

TEST(Brief, MessageShapesNameTheService) {
  EXPECT_EQ(send_failure("Timeweb", "x"), "Timeweb недоступен: x");
  EXPECT_EQ(unreadable_reply("ProxyLine", "y"), "ProxyLine ответил непонятным: y");
  // The body is trimmed before it goes into the message; an empty one leaves the text ending after
  // the colon and space.
  EXPECT_EQ(other_status("ProxyAPI", 500, "  z  "), "ProxyAPI ответил 500: z");
  EXPECT_EQ(other_status("OpenRouter", 503, ""), "OpenRouter ответил 503: ");
}

TEST(Charset, NamedByTheContentType) {
  EXPECT_EQ(charset_of("application/json"), std::nullopt);
  EXPECT_EQ(charset_of("text/plain; charset=koi8-r"), "koi8-r");
  // The parameter name matches in any case and the quotes are dropped, but the value keeps its own
  // case. Parameters after it are not taken in.
  EXPECT_EQ(charset_of("text/plain;CHARSET=\"Windows-1251\"; q=1"), "Windows-1251");
  EXPECT_EQ(charset_of("text/plain; format=flowed; charset=utf-8"), "utf-8");
  // An empty value counts as no charset at all, not as an empty name.
  EXPECT_EQ(charset_of("text/plain; charset="), std::nullopt);
}

// Without a charset, or with an unknown one, the bytes are read as UTF-8. Bad input does not fail
// the call: each stray byte becomes its own U+FFFD, so "\xff\xfe" gives two, and a character cut
// off at the end, as in the Shift_JIS and last UTF-8 cases, gives one.
TEST(Charset, DecodesWithReplacement) {
  struct Case {
    std::string bytes;
    std::string type;
    std::string text;
  } cases[] = {
      {"ok \xd0\xb4\xd0\xb0", "application/json", "ok да"},
      {"bad \xff\xfe end", "application/json", "bad \xef\xbf\xbd\xef\xbf\xbd end"},
      {"\xe4\xc1", "text/plain; charset=koi8-r", "Да"},
      {"\xc4\xe0", "text/plain; charset=windows-1251", "Да"},
      {"\x82\xa0\x82", "text/plain; charset=Shift_JIS", "あ\xef\xbf\xbd"},
      {"caf\xe9", "text/plain; charset=iso-8859-1", "café"},
      {"bad \xff", "text/plain; charset=no-such-charset", "bad \xef\xbf\xbd"},
      {"\xd0\xb4\xd0", "text/plain; charset=UTF-8", "д\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body(c.bytes, c.type), c.text) << c.type;
}

// Messages are joined by one blank line with none at the ends, and newlines inside a message stay.
// An empty role and text still give ": ", so no message is dropped.
TEST(Prompt, RolesAndBlankLines) {
  EXPECT_EQ(assistant::cli::render_prompt({}), "");
  std::vector<assistant::Message> two{{"user", "привет"}, {"assistant", "строка 1\nстрока 2"}};
  EXPECT_EQ(assistant::cli::render_prompt(two), "user: привет\n\nassistant: строка 1\nстрока 2");
  std::vector<assistant::Message> odd{{"", ""}};
  EXPECT_EQ(assistant::cli::render_prompt(odd), ": ");
}

TEST(SearchList, ExtraFoldersAfterPath) {
  using Env = assistant::cli::Environment;
  // With neither PATH nor home there are still the two fixed folders; the home ones appear only
  // when home is known.
  EXPECT_EQ(assistant::cli::search_list(Env{std::nullopt, std::nullopt}),
            (std::vector<std::string>{"/opt/homebrew/bin", "/usr/local/bin"}));
  EXPECT_EQ(assistant::cli::search_list(Env{std::nullopt, "/home/u"}),
            (std::vector<std::string>{"/opt/homebrew/bin", "/usr/local/bin", "/home/u/.local/bin",
                                      "/home/u/.claude/local", "/home/u/.bun/bin", "/home/u/.nvm/current/bin"}));
  // PATH entries come first, exactly as written. "/usr/local/bin/" already covers the fixed
  // "/usr/local/bin" despite its slash, so that folder is not added a second time.
  EXPECT_EQ(assistant::cli::search_list(Env{"/usr/bin:/usr/local/bin/:/bin", "/home/u"}),
            (std::vector<std::string>{"/usr/bin", "/usr/local/bin/", "/bin", "/opt/homebrew/bin",
                                      "/home/u/.local/bin", "/home/u/.claude/local", "/home/u/.bun/bin",
                                      "/home/u/.nvm/current/bin"}));
  // Folders are compared in a normalised form, so "/opt//homebrew/./bin" counts as
  // "/opt/homebrew/bin" yet keeps its own spelling in the list.
  EXPECT_EQ(assistant::cli::search_list(Env{"/opt//homebrew/./bin:/home/u/.bun/bin/", std::nullopt}),
            (std::vector<std::string>{"/opt//homebrew/./bin", "/home/u/.bun/bin/", "/usr/local/bin"}));
}

TEST(SearchList, ChildPathIsTheWholeList) {
  // path_env is filled in even for a tool that is not found, so a made-up name is enough to check
  // it.
  EXPECT_EQ(assistant::cli::spawn("no-such-tool-here", {std::nullopt, std::nullopt}).path_env, "/opt/homebrew/bin:/usr/local/bin");
  EXPECT_EQ(assistant::cli::spawn("no-such-tool-here", {std::nullopt, "/h"}).path_env,
            "/opt/homebrew/bin:/usr/local/bin:/h/.local/bin:/h/.claude/local:/h/.bun/bin:/h/.nvm/current/bin");
  // A folder holding ":" cannot be joined: the child keeps the inherited PATH.
  EXPECT_EQ(assistant::cli::spawn("no-such-tool-here", {std::nullopt, "/h:x"}).path_env, std::nullopt);
}

// The mode is set by chmod after writing, so the umask cannot change the bits the search tests
// depend on.
void write_file(const std::filesystem::path& p, const std::string& text, mode_t mode) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
  ::chmod(p.c_str(), mode);
}

// Folders a, b and c each hold a "tool" that cannot be run, for a different reason; d and e hold
// usable ones.
TEST(SearchList, FindsTheFirstExecutableRegularFile) {
  fixtures::TempDir dir("quorl-search");
  const auto d = [&](const char* name) { return (dir.path() / name).string(); };
  write_file(dir.path() / "a/tool", "#!/bin/sh\n", 0644);                     // no execute bit
  std::filesystem::create_directories(dir.path() / "b/tool");                 // a folder
  std::filesystem::create_directories(dir.path() / "c");
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "c/tool");  // broken link
  write_file(dir.path() / "real/tool-bin", "#!/bin/sh\n", 0700);
  std::filesystem::create_directories(dir.path() / "d");
  std::filesystem::create_symlink(dir.path() / "real/tool-bin", dir.path() / "d/tool");  // link to a program
  write_file(dir.path() / "e/tool", "#!/bin/sh\n", 0701);

  // The search passes over a, b and c without giving up and takes d, the first usable one,
  // although e would do too. The result is the link's own path, not the file it points to.
  const std::string path = d("a") + ":" + d("b") + ":" + d("c") + ":" + d("d") + ":" + d("e");
  auto found = assistant::cli::spawn("tool", {path, std::nullopt});
  ASSERT_TRUE(found.program);
  EXPECT_EQ(*found.program, dir.path() / "d/tool");

  auto other = assistant::cli::spawn("tool", {d("a") + ":" + d("e"), std::nullopt});
  ASSERT_TRUE(other.program);
  EXPECT_EQ(*other.program, dir.path() / "e/tool");  // the "other" execute bit is enough

  // When no candidate is usable, program stays empty instead of naming one that cannot be run.
  EXPECT_FALSE(assistant::cli::spawn("tool", {d("a") + ":" + d("b") + ":" + d("c"), std::nullopt}).program);
}

// An empty PATH entry traditionally means the working folder, just as "." does, so both are tried
// along with a relative name.
TEST(SearchList, NeverTheWorkingFolder) {
  fixtures::TempDir dir("quorl-search");
  write_file(dir.path() / "tool", "#!/bin/sh\n", 0755);
  const auto before = std::filesystem::current_path();
  // The test moves into the folder that holds an executable "tool", so that a lookup through the
  // empty entry or "." would find it.
  std::filesystem::current_path(dir.path());
  auto found = assistant::cli::spawn("tool", {":.:relative", std::nullopt});
  // The working folder belongs to the whole process, so it is put back before the checks and
  // before the temporary folder goes away.
  std::filesystem::current_path(before);
  EXPECT_FALSE(found.program);
  // Only the lookup skips these entries; the child's PATH still carries them as they were.
  EXPECT_EQ(found.path_env, ":.:relative:/opt/homebrew/bin:/usr/local/bin");
}

}  // namespace
}  // namespace quorl::outside
