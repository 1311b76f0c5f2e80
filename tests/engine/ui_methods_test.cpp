// The page's method table (ui/src/rpc/methods.ts) against the core's: every method the page
// declares in `Methods` is a row of the core, and none it still lists in `NotInCore` is one.
// The page's calls are typed by that file, so a name that passes here is a name the core
// answers.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dispatch.hpp"

#ifndef QUORL_SOURCE_DIR
#error "QUORL_SOURCE_DIR names the source tree (set in tests/engine/CMakeLists.txt)"
#endif

namespace quorl::engine {
namespace {

const std::string kMethodsFile = std::string(QUORL_SOURCE_DIR) + "/ui/src/rpc/methods.ts";

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Where the quoted text starting at `at` (on its quote) ends: the index after its closing
// quote, or the end of the text.
std::size_t skip_quoted(std::string_view text, std::size_t at) {
  const char quote = text[at];
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == quote) {
      return i + 1;
    }
  }
  return text.size();
}

// The text with its comments blanked out; quoted texts stay, so neither a quote or brace in a
// comment nor a comment marker inside quotes misleads the reader.
std::string without_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      const std::size_t end = skip_quoted(text, i);
      out.append(text.substr(i, end - i));
      i = end;
    } else if (text.substr(i, 2) == "//") {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      out.push_back(' ');
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The position just after `export interface <name> {`, with any run of spaces between the
// words; none when the file has no such block.
std::optional<std::size_t> block_start(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find("export"); at != std::string_view::npos; at = text.find("export", at + 1)) {
    std::size_t i = at + 6;
    auto word = [&](std::string_view w) {
      const std::size_t from = i;
      while (i < text.size() && is_space(text[i])) ++i;
      if (i == from || text.substr(i, w.size()) != w) return false;
      i += w.size();
      return true;
    };
    if (!word("interface") || !word(name)) continue;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i < text.size() && text[i] == '{') return i + 1;
  }
  return std::nullopt;
}

// The quoted keys directly inside `export interface <name> { … }`, in their order; none when
// the block is missing or never closes.
std::optional<std::vector<std::string>> interface_keys(std::string_view source, std::string_view name) {
  const std::string text = without_comments(source);
  const auto start = block_start(text, name);
  if (!start) return std::nullopt;
  std::vector<std::string> keys;
  int depth = 1;
  std::size_t i = *start;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      const std::size_t end = skip_quoted(text, i);
      std::size_t after = end;
      while (after < text.size() && is_space(text[after])) ++after;
      if (depth == 1 && c != '`' && end - i >= 2 && after < text.size() && text[after] == ':') {
        keys.emplace_back(text.substr(i + 1, end - i - 2));
      }
      i = end;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) return keys;
    ++i;
  }
  return std::nullopt;
}

TEST(UiMethods, ReaderTakesTheQuotedKeysOfTheOneBlock) {
  const std::string source = R"(
    // export interface Methods { 'not.this': {} }
    /* 'nor.this': { } */
    export interface Other { 'other.one': { params: None; result: Done }; }
    export   interface Methods {
      /** The "id" goes {in} here. */
      'a.one': { params: { kind: 'local' | 'server' }; result: Profile['kind'] };
      "b.two": {
        params: None; // '}' in a comment
        result: { text: '}{'; path: string };
      };
      'c.three' : { params: Id & { title: string }; result: Done };
    }
    export interface Later { 'later.one': { params: None; result: Done } }
  )";
  EXPECT_EQ(interface_keys(source, "Methods"), (std::vector<std::string>{"a.one", "b.two", "c.three"}));
  EXPECT_EQ(interface_keys(source, "Later"), (std::vector<std::string>{"later.one"}));
  EXPECT_EQ(interface_keys(source, "Missing"), std::nullopt);
  EXPECT_EQ(interface_keys("export interface Methods { 'a.one': {", "Methods"), std::nullopt);
}

TEST(UiMethods, EveryMethodThePageDeclaresIsARowOfTheCore) {
  const auto source = read_text(kMethodsFile);
  ASSERT_TRUE(source) << "cannot read " << kMethodsFile;
  const auto declared = interface_keys(*source, "Methods");
  ASSERT_TRUE(declared) << "no `export interface Methods { … }` block in " << kMethodsFile;
  ASSERT_FALSE(declared->empty()) << "the Methods block of " << kMethodsFile << " names no method";
  for (const std::string& name : *declared) {
    EXPECT_NE(methods().find(name), nullptr)
        << name << " is declared in " << kMethodsFile << " but the core has no such method";
  }
}

TEST(UiMethods, MethodsThePageStillWaitsForAreNotRowsYet) {
  const auto source = read_text(kMethodsFile);
  ASSERT_TRUE(source) << "cannot read " << kMethodsFile;
  const auto waiting = interface_keys(*source, "NotInCore");
  ASSERT_TRUE(waiting) << "no `export interface NotInCore { … }` block in " << kMethodsFile;
  for (const std::string& name : *waiting) {
    EXPECT_EQ(methods().find(name), nullptr)
        << name << " is a method of the core now: move it from NotInCore into Methods in " << kMethodsFile;
  }
}

}  // namespace
}  // namespace quorl::engine
