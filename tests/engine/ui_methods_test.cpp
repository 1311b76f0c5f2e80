// The page's method table against the core's: every method the page declares in `Methods` is
// a row of the core, and none it still lists in `NotInCore` is one. The table is one interface
// that each feature adds its own methods to from its folder (ui/src/<feature>/methods.ts, on
// top of ui/src/rpc/methods.ts), so the reader takes the blocks of every file under ui/src: a
// block in a file of any name is read. The page's calls are typed by that table, so a name
// that passes here is a name the core answers.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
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

const std::filesystem::path kPageSource = std::filesystem::path(QUORL_SOURCE_DIR) / "ui" / "src";
const std::filesystem::path kSharedTable = kPageSource / "rpc" / "methods.ts";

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

// Whether the text declares an interface of this very name (not one that starts with it).
bool names_interface(std::string_view code, std::string_view name) {
  const std::string marker = "interface " + std::string(name);
  for (std::size_t at = code.find(marker); at != std::string_view::npos; at = code.find(marker, at + 1)) {
    const std::size_t after = at + marker.size();
    if (after == code.size() || !(std::isalnum(static_cast<unsigned char>(code[after])) || code[after] == '_')) return true;
  }
  return false;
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
  // A feature adds its methods from inside a module block.
  const std::string feature = R"(
    import type { Listing } from './types';
    declare module '../rpc/methods' {
      export interface Methods {
        'local.list': { params: { path: string }; result: Listing };
      }
    }
    export interface Place { path: string }
  )";
  EXPECT_EQ(interface_keys(feature, "Methods"), (std::vector<std::string>{"local.list"}));
  EXPECT_TRUE(names_interface(feature, "Methods"));
  EXPECT_FALSE(names_interface("export interface MethodsOfOld { 'x.y': {} }", "Methods"));
}

// The names of one block (`Methods` or `NotInCore`) over all the page's TypeScript files, each
// with the files that declare it, in path order. A file that names the block but whose block
// the reader cannot take is a failure of its own: the methods in it would slip past unseen.
struct Declared {
  std::map<std::string, std::vector<std::string>> files_of;
  std::vector<std::string> unreadable;
  std::size_t files_with_block = 0;
};

Declared declared_in_page(std::string_view name) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kPageSource)) {
    const auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".ts" || ext == ".tsx")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  Declared out;
  for (const auto& file : files) {
    const auto source = read_text(file.string());
    if (!source) {
      out.unreadable.push_back(file.string());
      continue;
    }
    if (!names_interface(without_comments(*source), name)) continue;
    const auto keys = interface_keys(*source, name);
    if (!keys) {
      out.unreadable.push_back(file.string());
      continue;
    }
    ++out.files_with_block;
    for (const std::string& key : *keys) out.files_of[key].push_back(file.lexically_relative(kPageSource).string());
  }
  return out;
}

TEST(UiMethods, EveryMethodThePageDeclaresIsARowOfTheCore) {
  ASSERT_TRUE(read_text(kSharedTable.string())) << "cannot read " << kSharedTable;
  const Declared declared = declared_in_page("Methods");
  EXPECT_TRUE(declared.unreadable.empty()) << "a `Methods` block the reader cannot take in " << declared.unreadable.front();
  ASSERT_TRUE(interface_keys(*read_text(kSharedTable.string()), "Methods"))
      << "no `export interface Methods { … }` block in " << kSharedTable;
  // The shared table and the features adding to it.
  ASSERT_GT(declared.files_with_block, 1U) << "no feature under " << kPageSource << " declares its methods";
  ASSERT_FALSE(declared.files_of.empty()) << "the Methods blocks under " << kPageSource << " name no method";
  for (const auto& [method, files] : declared.files_of) {
    EXPECT_NE(methods().find(method), nullptr)
        << method << " is declared in " << files.front() << " but the core has no such method";
    EXPECT_EQ(files.size(), 1U) << method << " is declared in " << files.size() << " places, first " << files.front()
                                << " and " << files.back() << ": one feature owns a method";
  }
}

TEST(UiMethods, MethodsThePageStillWaitsForAreNotRowsYet) {
  const auto shared = read_text(kSharedTable.string());
  ASSERT_TRUE(shared) << "cannot read " << kSharedTable;
  ASSERT_TRUE(interface_keys(*shared, "NotInCore")) << "no `export interface NotInCore { … }` block in " << kSharedTable;
  const Declared waiting = declared_in_page("NotInCore");
  EXPECT_TRUE(waiting.unreadable.empty()) << "a `NotInCore` block the reader cannot take in " << waiting.unreadable.front();
  const Declared declared = declared_in_page("Methods");
  for (const auto& [method, files] : waiting.files_of) {
    EXPECT_EQ(methods().find(method), nullptr)
        << method << " is a method of the core now: move it from NotInCore in " << files.front() << " into Methods";
    EXPECT_EQ(declared.files_of.count(method), 0U) << method << " is both declared and still waited for";
  }
}

}  // namespace
}  // namespace quorl::engine
