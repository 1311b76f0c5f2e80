// The desktop program's toolkit-free parts: start script, served files, navigation rules,
// dropped files, save_file, the bridge's message handling and the choice of GPU drawing.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assets.hpp"
#include "bridge.hpp"
#include "file_drop.hpp"
#include "navigation.hpp"
#include "render_mode.hpp"
#include "save_file.hpp"
#include "start_script.hpp"

namespace {

using namespace quorl::desktop;
namespace fs = std::filesystem;

// 64 hexadecimal characters with nothing that needs escaping, so the expected script text can be
// built by plain concatenation.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Reads in binary so the comparison is byte for byte. A file that cannot be opened also comes back
// as an empty string, so callers check the save's result before they compare contents.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Owns one uniquely named folder for as long as the object lives. Declared inside a test or a loop
// body, it gives that scope an empty folder that no other case has written to.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable string
    // that outlives the call.
    std::string tmpl = (fs::temp_directory_path() / "quorl-desktop-unit-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test run.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(StartScript, IsExactlyTheGlobalWithPortThenToken) {
  EXPECT_EQ(start_script(43117, kToken), "window.__QUORL_LOCAL__ = {\"port\":43117,\"token\":\"" + kToken + "\"};");
  const std::string page = page_script(43117, kToken);
  // rfind with start position 0 can only match at the very beginning, so this is a "starts with"
  // check: the global must be set before the rest of the page script runs.
  EXPECT_EQ(page.rfind(start_script(43117, kToken) + "\n", 0), 0u);
  EXPECT_NE(page.find("__QUORL_DESKTOP__"), std::string::npos);
}

TEST(Assets, ContentTypeByExtension) {
  // The upper-case CSS entry shows that the extension is compared without regard to case. In
  // "v.1/noext" the dot belongs to the folder, so the file counts as having no extension and gets
  // the same general type as LICENSE.
  const std::map<std::string, std::string> cases = {
      {"index.html", "text/html"},          {"assets/index-1a.js", "text/javascript"},
      {"worker.mjs", "text/javascript"},    {"assets/INDEX.CSS", "text/css"},
      {"icon.svg", "image/svg+xml"},        {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},            {"m.wasm", "application/wasm"},
      {"data.json", "application/json"},    {"a.png", "image/png"},
      {"favicon.ico", "image/x-icon"},      {"LICENSE", "application/octet-stream"},
      {"v.1/noext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Assets, NormalisesRequestPaths) {
  // nullopt means the path is refused, not repaired. Percent escapes count as the characters they
  // stand for: %2e%2e climbs like "..", while a decoded NUL or backslash is rejected. Empty and
  // "." segments vanish, so "//assets/./x.js" becomes "assets/x.js", and a trailing slash asks for
  // that folder's index.html.
  const std::map<std::string, std::optional<std::string>> cases = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/index-1a.js", "assets/index-1a.js"},
      {"//assets/./x.js", "assets/x.js"},
      {"/docs/", "docs/index.html"},
      {"/a%20b.txt", "a b.txt"},
      {"/../etc/passwd", std::nullopt},
      {"/assets/%2e%2e/%2e%2e/x", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/a%5cb", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalise_asset_path(in), out) << in;
}

class MapAssets final : public AssetSource {
 public:
  // Looked up by exact key, with no normalising and no fallback here, so whatever the next test
  // sees of those comes from resolve_asset.
  std::map<std::string, std::string> files;
  std::optional<Asset> find(std::string_view path) const override {
    auto it = files.find(std::string(path));
    if (it == files.end()) return std::nullopt;
    return Asset{it->second, nullptr, content_type_for(path)};
  }
};

TEST(Assets, UnknownPathsFallBackToTheEntryPage) {
  MapAssets src;
  src.files = {{"index.html", "<html>"}, {"assets/app.js", "js"}};
  // A path that is merely unknown gets the entry page with the entry page's own type, so
  // "/missing.css" is text/html and not text/css. A refused path gets nothing, even though
  // dropping its ".." would lead to index.html.
  const std::map<std::string, std::optional<std::pair<std::string, std::string>>> cases = {
      {"/assets/app.js", std::pair{"js", "text/javascript"}},
      {"/hosts/42", std::pair{"<html>", "text/html"}},
      {"/missing.css", std::pair{"<html>", "text/html"}},
      {"/../index.html", std::nullopt},
  };
  for (const auto& [path, want] : cases) {
    auto got = resolve_asset(src, path);
    // Must be an ASSERT: the block below dereferences want whenever got has a value, which is only
    // valid once both are known to agree.
    ASSERT_EQ(got.has_value(), want.has_value()) << path;
    if (got) {
      EXPECT_EQ(got->body, want->first) << path;
      EXPECT_EQ(got->content_type, want->second) << path;
    }
  }
  // The fallback needs an index.html in the source; with no files at all there is nothing to
  // return.
  EXPECT_FALSE(resolve_asset(MapAssets{}, "/anything"));
}

TEST(Assets, EmbeddedAndFolderSourcesFindFilesByPath) {
  const EmbeddedFile files[] = {{"index.html", "<p>hi</p>"}, {"assets/a.css", "p{}"}};
  const EmbeddedAssets embedded(files);
  ASSERT_TRUE(embedded.find("assets/a.css"));
  EXPECT_EQ(embedded.find("assets/a.css")->body, "p{}");
  EXPECT_EQ(embedded.find("assets/a.css")->content_type, "text/css");
  // "assets" is only the leading part of a stored path, and a lookup has to match the whole path.
  EXPECT_FALSE(embedded.find("assets"));

  TempDir tmp;
  fs::create_directories(tmp.path / "assets");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the folder source reads it.
  std::ofstream(tmp.path / "assets/b.js") << "let b = 1;";
  const FolderAssets folder(tmp.path);
  auto b = folder.find("assets/b.js");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->body, "let b = 1;");
  EXPECT_EQ(b->content_type, "text/javascript");
  EXPECT_FALSE(folder.find("assets"));  // a folder is not a file
  EXPECT_FALSE(folder.find("nope.js"));
}

TEST(Navigation, OnlyTheAppLoadsAndWebLinksGoOutside) {
  // Scheme and host match in any letter case, but the host must be exactly "app": a longer name, a
  // user part or a port makes the address foreign, and "quorl:app" without the slashes has no host
  // at all. Web and mail links are handed outside, except http with an empty host. Other schemes
  // are ignored, with about:blank as the one exception that loads.
  const std::map<std::string, NavigationChoice> cases = {
      {"quorl://app/index.html", NavigationChoice::Load},
      {"quorl://app/", NavigationChoice::Load},
      {"quorl://app", NavigationChoice::Load},
      {"QUORL://APP/hosts?x=1#y", NavigationChoice::Load},
      {"about:blank", NavigationChoice::Load},
      {"quorl://other/index.html", NavigationChoice::Ignore},
      {"quorl://app.evil.example/", NavigationChoice::Ignore},
      {"quorl://app@evil.example/", NavigationChoice::Ignore},
      {"quorl://app:8080/", NavigationChoice::Ignore},
      {"quorl:app/index.html", NavigationChoice::Ignore},
      {"http://example.com/", NavigationChoice::OpenOutside},
      {"https://example.com/docs?a=b", NavigationChoice::OpenOutside},
      {"HTTPS://example.com/", NavigationChoice::OpenOutside},
      {"mailto:someone@example.com", NavigationChoice::OpenOutside},
      {"http:///nohost", NavigationChoice::Ignore},
      {"file:///etc/passwd", NavigationChoice::Ignore},
      {"data:text/html,<p>x</p>", NavigationChoice::Ignore},
      {"javascript:alert(1)", NavigationChoice::Ignore},
      {"ftp://example.com/", NavigationChoice::Ignore},
      {"", NavigationChoice::Ignore},
  };
  for (const auto& [uri, choice] : cases) EXPECT_EQ(choose_navigation(uri), choice) << uri;
}

TEST(RenderMode, OnlyAnOpenableRenderNodeCountsAsAGpu) {
  struct Case {
    std::vector<std::string> files;  // made in the folder
    bool folder = true;
    bool expected;
  };
  // A card node alone does not count; a renderD node does, whatever its number and whatever else
  // lies beside it.
  const std::vector<Case> cases = {
      {{}, false, false},
      {{}, true, false},
      {{"card0"}, true, false},
      {{"card0", "renderD128"}, true, true},
      {{"by-path", "renderD129"}, true, true},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path dri = tmp.path / "dri";
    // Left out in the first case, so that a missing folder is shown to mean "no GPU" and not an
    // error.
    if (c.folder) fs::create_directory(dri);
    // Ordinary empty files stand in for device nodes, which works because the check goes by name
    // and by whether the file can be opened.
    for (const auto& f : c.files) std::ofstream(dri / f) << "";
    EXPECT_EQ(gpu_render_node_present(dri), c.expected) << ::testing::PrintToString(c.files);
  }
  if (::geteuid() != 0) {  // the superuser may open any file
    TempDir tmp;
    std::ofstream(tmp.path / "renderD128") << "";
    // This replaces all permission bits, leaving the file readable but not writable. The node must
    // then be rejected, so being able to read it is not enough.
    fs::permissions(tmp.path / "renderD128", fs::perms::owner_read);
    EXPECT_FALSE(gpu_render_node_present(tmp.path));
  }
}

TEST(RenderMode, WithoutAGpuTheToolkitAndEngineDrawOnTheCpuUnlessTheUserChose) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    bool gpu;
    std::map<std::string, std::string> set;  // already in the environment
    Vars expected;
  };
  // Each variable is decided separately: one that is already set drops out of the expected list
  // and the others stay. With a GPU nothing is added.
  const std::vector<Case> cases = {
      {true, {}, {}},
      {false,
       {},
       {{"GDK_GL", "disable"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"}}},
      // An empty value is still the user's choice.
      {false,
       {{"GDK_GL", ""}},
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"}}},
      {false,
       {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/renderD129"}},
       {{"GDK_GL", "disable"}}},
      {false,
       {{"GDK_GL", "always"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}, {"WEBKIT_WEB_RENDER_DEVICE_FILE", ""}},
       {}},
  };
  for (const auto& c : cases) {
    // Keeps "not set" (nullopt) apart from "set to an empty string"; the GDK_GL case with an empty
    // value depends on that difference.
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.set.find(std::string(name));
      if (it == c.set.end()) return std::nullopt;
      return it->second;
    };
    // The result is a vector, so the order of the variables is compared as well as their values.
    EXPECT_EQ(drawing_environment(c.gpu, lookup), c.expected) << c.gpu << " " << ::testing::PrintToString(c.set);
  }
}

TEST(RenderMode, TheScriptEngineSettingsApplyUnlessTheUserChose) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  const auto none = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(engine_environment(none), (Vars{{"JSC_gcMaxHeapSize", "3145728"},
                                            {"JSC_useGenerationalGC", "false"},
                                            {"JSC_useFTLJIT", "false"}}));
  // Even "0" counts as a choice, and it removes only its own variable from the result.
  const auto chosen = [](std::string_view name) -> std::optional<std::string> {
    if (name == "JSC_gcMaxHeapSize") return std::string("0");
    return std::nullopt;
  };
  EXPECT_EQ(engine_environment(chosen), (Vars{{"JSC_useGenerationalGC", "false"}, {"JSC_useFTLJIT", "false"}}));
  const auto all = [](std::string_view name) -> std::optional<std::string> {
    if (name == "JSC_gcMaxHeapSize" || name == "JSC_useGenerationalGC" || name == "JSC_useFTLJIT") {
      return std::string("1");
    }
    return std::nullopt;
  };
  EXPECT_EQ(engine_environment(all), Vars{});
}

TEST(FileDrop, LocalPathsFromAnUriList) {
  // Ten lines give four paths, in list order. Lines may end in CRLF, in a bare LF or, for the last
  // one, in nothing. Only an empty host or exactly "localhost" is local, so "localhostile" is
  // dropped, as is a name with an encoded NUL. The trailing slash of a folder is kept.
  const std::string list =
      "file:///tmp/a%20b.txt\r\n"
      "# a comment\r\n"
      "file://localhost/home/u/%D0%BF%D0%B0%D0%BF%D0%BA%D0%B0/\r\n"
      "file:/single/slash\n"
      "http://example.com/x\r\n"
      "file://otherhost/share/x\r\n"
      "file://localhostile/x\r\n"
      "file:///bad%00name\r\n"
      "\r\n"
      "file:///last";
  const std::vector<std::string> want = {"/tmp/a b.txt", "/home/u/папка/", "/single/slash", "/last"};
  EXPECT_EQ(paths_from_uri_list(list), want);
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(FileDrop, EventCarriesTypePathsAndPosition) {
  // Quotes inside a path must arrive escaped, because the JSON is placed directly into a script,
  // as event_script does below.
  EXPECT_EQ(drop_event_json(DropPhase::Drop, {"/tmp/a \"b\".txt", "/x"}, 120, 48),
            R"({"type":"drop","paths":["/tmp/a \"b\".txt","/x"],"position":{"x":120,"y":48}})");
  // Leaving has no files and no useful position, yet the fields are still present, so the page can
  // read every phase the same way.
  EXPECT_EQ(drop_event_json(DropPhase::Leave, {}, 0, 0), R"({"type":"leave","paths":[],"position":{"x":0,"y":0}})");
  // The && guard makes the event a no-op while the page has not yet defined its handler, instead
  // of a script error.
  EXPECT_EQ(event_script(R"({"type":"enter"})"),
            R"(window.__QUORL_DESKTOP_EVENT__ && window.__QUORL_DESKTOP_EVENT__({"type":"enter"});)");
}

TEST(SaveFile, WritesReplacesAndReportsTheSystemsText) {
  TempDir tmp;
  const fs::path file = tmp.path / "out.txt";
  ASSERT_TRUE(save_file(file.string(), "длинный первый текст\n"));
  // The second text is shorter than the first on purpose: if old content were not cut off, its
  // tail would show up in the comparison.
  ASSERT_TRUE(save_file(file.string(), "короче"));
  EXPECT_EQ(read_file(file), "короче");
  ASSERT_TRUE(save_file(file.string(), ""));
  EXPECT_EQ(read_file(file), "");

  // A missing parent folder, a folder as the target and an empty path. The empty path is reported
  // with the same text as the missing parent.
  const std::map<std::string, std::string> failures = {
      {(tmp.path / "missing/out.txt").string(), "Не удалось сохранить файл: нет такого файла или каталога"},
      {tmp.path.string(), "Не удалось сохранить файл: это каталог"},
      {"", "Не удалось сохранить файл: нет такого файла или каталога"},
  };
  for (const auto& [path, text] : failures) {
    auto r = save_file(path, "x");
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().text(), text) << path;
  }
  // A failed save must not create the parent folder along the way.
  EXPECT_FALSE(fs::exists(tmp.path / "missing"));
}

TEST(Commands, OnlySaveFileRuns) {
  TempDir tmp;
  const std::string path = (tmp.path / "x.txt").string();
  auto ok = run_command("save_file", boost::json::object{{"path", path}, {"content", "текст"}});
  ASSERT_TRUE(ok);
  // Success carries no data; the bridge passes this null on as the reply's value.
  EXPECT_TRUE(ok->is_null());
  EXPECT_EQ(read_file(path), "текст");

  struct Refused {
    std::string name;
    quorl::json::Value args;
    std::string text;
  };
  // Save_File comes with valid arguments, so only its name can be the cause: names are matched
  // case-sensitively. Missing, non-text and non-object arguments share one message.
  const std::vector<Refused> refused = {
      {"Save_File", boost::json::object{{"path", path}, {"content", "y"}},
       "команда Save_File не разрешена: окну доступна только save_file"},
      {"plugin:fs|write", nullptr, "команда plugin:fs|write не разрешена: окну доступна только save_file"},
      {"save_file", boost::json::object{{"path", path}}, "save_file: нужны текстовые аргументы path и content"},
      {"save_file", boost::json::object{{"path", 7}, {"content", "y"}},
       "save_file: нужны текстовые аргументы path и content"},
      {"save_file", boost::json::array{path, "y"}, "save_file: нужны текстовые аргументы path и content"},
  };
  for (const auto& r : refused) {
    auto got = run_command(r.name, r.args);
    ASSERT_FALSE(got) << r.name;
    EXPECT_EQ(got.error().text(), r.text);
  }
  // Still the text from the first save. Had a refused command written anything, "y" would be here.
  EXPECT_EQ(read_file(path), "текст");
}

// Records what the bridge asked of the window; the save dialog answers when told to.
class FakeWindow final : public WindowControls {
 public:
  std::vector<std::string> calls;
  bool maximized = false;
  std::optional<SaveDialogOptions> dialog;
  // Held back so that a test decides when the user answers. Each new save_dialog call replaces it,
  // so it belongs to the latest dialog.
  std::function<void(std::optional<std::string>)> answer_dialog;

  void minimize() override { calls.push_back("minimize"); }
  void toggle_maximize() override {
    calls.push_back("toggle_maximize");
    maximized = !maximized;
  }
  // Not recorded in calls, which is why the isMaximized case expects an empty list.
  bool is_maximized() override { return maximized; }
  void close() override { calls.push_back("close"); }
  void start_dragging() override { calls.push_back("start_dragging"); }
  void save_dialog(const SaveDialogOptions& options, std::function<void(std::optional<std::string>)> done) override {
    calls.push_back("save_dialog");
    dialog = options;
    answer_dialog = std::move(done);
  }
};

TEST(Bridge, WindowOperationsRunAndAnswer) {
  struct Case {
    std::string message;
    std::vector<std::string> calls;
    std::vector<std::string> replies;
  };
  // A reply is a script call with the request's id, a success flag, and then the value or the
  // error text. For example, id 3 asks isMaximized and gets (3,true,false): the request succeeded
  // and the answer is false. An id given as the string "9" is treated like a missing one, so that
  // close neither runs nor is answered.
  const std::vector<Case> cases = {
      {R"({"id":1,"op":"minimize","args":null})", {"minimize"}, {"window.__QUORL_DESKTOP_REPLY__(1,true,null);"}},
      {R"({"id":2,"op":"toggleMaximize"})", {"toggle_maximize"}, {"window.__QUORL_DESKTOP_REPLY__(2,true,null);"}},
      {R"({"id":3,"op":"isMaximized"})", {}, {"window.__QUORL_DESKTOP_REPLY__(3,true,false);"}},
      {R"({"id":4,"op":"close"})", {"close"}, {"window.__QUORL_DESKTOP_REPLY__(4,true,null);"}},
      {R"({"id":5,"op":"startDragging"})", {"start_dragging"}, {"window.__QUORL_DESKTOP_REPLY__(5,true,null);"}},
      {R"({"id":6,"op":"invoke","args":{"command":"eval","args":{}}})",
       {},
       {R"(window.__QUORL_DESKTOP_REPLY__(6,false,"команда eval не разрешена: окну доступна только save_file");)"}},
      {R"({"id":7,"op":"invoke","args":{"args":{}}})", {}, {R"(window.__QUORL_DESKTOP_REPLY__(7,false,"команда без имени");)"}},
      {R"({"id":8,"op":"reboot"})", {}, {R"(window.__QUORL_DESKTOP_REPLY__(8,false,"неизвестная операция окна: reboot");)"}},
      // The page's paint report only goes to the log; a malformed one is answered all the same.
      {R"({"id":13,"op":"painted","args":{"at":1797505144049.5,"start":1797505141393}})",
       {},
       {"window.__QUORL_DESKTOP_REPLY__(13,true,null);"}},
      {R"({"id":14,"op":"painted","args":"soon"})", {}, {"window.__QUORL_DESKTOP_REPLY__(14,true,null);"}},
      {R"({"op":"close"})", {}, {}},      // nobody could receive the answer: not run either
      {R"({"id":"9","op":"close"})", {}, {}},
      {R"({"id":10,"op":"close")", {}, {}},  // not JSON
      {R"([10,"close"])", {}, {}},
  };
  for (const auto& c : cases) {
    // A fresh window for each case, so maximized starts as false and no recorded calls carry over
    // from the case before.
    FakeWindow window;
    std::vector<std::string> replies;
    handle_bridge_message(c.message, window, [&](std::string s) { replies.push_back(std::move(s)); });
    EXPECT_EQ(window.calls, c.calls) << c.message;
    EXPECT_EQ(replies, c.replies) << c.message;
  }
}

TEST(Bridge, SaveFileThroughInvoke) {
  TempDir tmp;
  const std::string path = (tmp.path / "hosts.json").string();
  FakeWindow window;
  std::vector<std::string> replies;
  auto send = [&](std::string s) { replies.push_back(std::move(s)); };
  // The message is built with the JSON writer and not as a literal because the temporary path is
  // only known at run time and has to be escaped correctly.
  handle_bridge_message(
      quorl::json::write(boost::json::object{
          {"id", 11},
          {"op", "invoke"},
          {"args", boost::json::object{{"command", "save_file"},
                                       {"args", boost::json::object{{"path", path}, {"content", "[]"}}}}}}),
      window, send);
  // Relies on the call above having created path as an ordinary file. Using it as a folder here
  // makes the save fail with "not a directory".
  handle_bridge_message(
      quorl::json::write(boost::json::object{
          {"id", 12},
          {"op", "invoke"},
          {"args", boost::json::object{{"command", "save_file"},
                                       {"args", boost::json::object{{"path", path + "/x"}, {"content", "[]"}}}}}}),
      window, send);
  // The failed second save has left the first file as it was.
  EXPECT_EQ(read_file(path), "[]");
  // Stops the test before the indexing below if a reply is missing.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], "window.__QUORL_DESKTOP_REPLY__(11,true,null);");
  EXPECT_EQ(replies[1], R"(window.__QUORL_DESKTOP_REPLY__(12,false,"Не удалось сохранить файл: это не каталог");)");
}

TEST(Bridge, SaveDialogAnswersWhenTheUserHasChosen) {
  FakeWindow window;
  std::vector<std::string> replies;
  // Of the three filters, "bad" has no extensions, and "x" has only a number and an empty string,
  // so just the JSON filter survives.
  handle_bridge_message(
      R"({"id":21,"op":"saveDialog","args":{"defaultPath":"hosts.json","filters":[{"name":"JSON","extensions":["json"]},{"name":"bad"},{"name":"x","extensions":[1,""]}]}})",
      window, [&](std::string s) { replies.push_back(std::move(s)); });
  ASSERT_TRUE(window.dialog);
  EXPECT_EQ(window.dialog->default_path, "hosts.json");
  ASSERT_EQ(window.dialog->filters.size(), 1u);  // filters without usable extensions are dropped
  EXPECT_EQ(window.dialog->filters[0].name, "JSON");
  EXPECT_EQ(window.dialog->filters[0].extensions, std::vector<std::string>{"json"});
  EXPECT_TRUE(replies.empty());  // the user has not answered yet
  // Runs after handle_bridge_message has returned. The sender was passed as a temporary, so the
  // bridge has to keep its own copy of it, together with id 21, until this moment.
  window.answer_dialog(std::string("/home/u/Мои \"хосты\".json"));
  // The quotes are escaped for the script, while the Cyrillic letters go through unchanged.
  EXPECT_EQ(replies, std::vector<std::string>{R"(window.__QUORL_DESKTOP_REPLY__(21,true,"/home/u/Мои \"хосты\".json");)"});

  // The comparison at the end covers the whole list, so the reply to 21 has to go first.
  replies.clear();
  handle_bridge_message(R"({"id":22,"op":"saveDialog","args":null})", window,
                        [&](std::string s) { replies.push_back(std::move(s)); });
  // The first dialog left "hosts.json" here, so an empty path shows that null arguments still
  // opened a new dialog, with empty options.
  EXPECT_EQ(window.dialog->default_path, "");
  EXPECT_TRUE(window.dialog->filters.empty());
  // Cancelling is a normal outcome: the reply reports success with null and no error text.
  window.answer_dialog(std::nullopt);
  EXPECT_EQ(replies, std::vector<std::string>{"window.__QUORL_DESKTOP_REPLY__(22,true,null);"});
}

}  // namespace
