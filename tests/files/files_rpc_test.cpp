// The file methods over /rpc of a real core server: the order in which they refuse, the
// start folder of a new SFTP session, a whole round of remote and local file work, and the
// life of an SFTP session after sftp.close.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/conn.hpp"
#include "engine/core.hpp"
#include "engine/files/files.hpp"
#include "files/remote.hpp"
#include "fixtures/process.hpp"
#include "fixtures/ssh_peers.hpp"
#include "json/json.hpp"
#include "server.hpp"
#include "ssh/sftp.hpp"
#include "ssh/ssh_test_support.hpp"
#include "support/core_server.hpp"
#include "support/rpc_client.hpp"

namespace quorl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Both cores are started with this token and the suite's clients present the same one, so one
// client class can reach either core.
constexpr const char* kToken = "files-test-token";
// Compared letter for letter with the answers of the core started as not being on this machine.
constexpr const char* kLocalGate = "Локальная файловая система доступна только когда ядро запущено на этой машине";

// Copies the text into a string of its own, so it may outlive the temporary reply it was taken
// from.
std::string str(const json::Value& v) { return std::string(v.as_string()); }

// The shared /rpc client with this suite's token, and the text of a call that must fail.
class RpcSocket : public test::RpcSocket {
 public:
  explicit RpcSocket(std::uint16_t port) : test::RpcSocket(port, std::string(kToken)) {}
  // A call that succeeds is recorded as a failure together with its result, but the test goes on:
  // the caller's comparison with the expected text then fails as well and shows which refusal was
  // missing.
  std::string error(std::string_view method, json::Value params = nullptr) {
    auto a = call(method, std::move(params));
    EXPECT_FALSE(a.ok) << method << " answered " << json::write(a.result);
    return a.message;
  }
};

// The lookup gives null for an unknown account and is read straight away, so the test account has
// to exist before this or test_gid is called.
uid_t test_uid() { return ::getpwnam(fixtures::kTestUser)->pw_uid; }
gid_t test_gid() { return ::getpwnam(fixtures::kTestUser)->pw_gid; }

// Read in binary, so the bytes come back unchanged. A file that can't be opened gives an empty
// string rather than an exception, and a comparison with the expected text then fails.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One sshd, one core on this machine and one elsewhere, for the whole suite.
class FilesRpc : public ::testing::Test {
 protected:
  // gtest makes a new fixture object for each test, so what is slow to start is kept in static
  // pointers that TearDownTestSuite deletes.
  static void SetUpTestSuite() {
    // The mode set next lets the test account pass through this folder to the work folders below
    // it; without that the SFTP side could not reach them.
    dir_ = new fixtures::TempDir("quorl-files-rpc");
    ::chmod(dir_->path().c_str(), 0755);
    // Without the test account sshd_ stays null, and the tests that need no SSH can still run
    // against the two cores.
    if (fixtures::test_user_exists()) {
      auto sshd = fixtures::Sshd::start();
      ASSERT_TRUE(sshd) << sshd.error().text();
      sshd_ = sshd->release();
    }
    // The two cores share the token and differ in their data folder and in the last argument: with
    // false, the core answers local.* calls with kLocalGate.
    local_ = test::start_core(dir_->path() / "local-core", kToken).release();
    remote_ = test::start_core(dir_->path() / "remote-core", kToken, false).release();
  }

  // Stops the cores before anything is deleted, and deletes the folder last because their data
  // lies in it. After a setup that ended early some pointers are null: the loop tests for that,
  // and deleting null does nothing.
  static void TearDownTestSuite() {
    for (auto* s : {local_, remote_})
      if (s) s->stop();
    delete local_;
    delete remote_;
    delete sshd_;
    delete dir_;
  }

  // A fatal failure here keeps the test body from running, so the bodies may use both cores and
  // rpc_ without checking them. Each test gets a new connection to the local core.
  void SetUp() override {
    ASSERT_NE(local_, nullptr);
    ASSERT_NE(remote_, nullptr);
    rpc_.emplace(local_->port());
  }

  void need_sshd() {
    if (!fixtures::test_user_exists())
      GTEST_SKIP() << test::kNoTestUser;
    ASSERT_NE(sshd_, nullptr);
  }

  // Needs a running sshd, since its port goes into the host. The counter is raised before use, so
  // the names run "files 1", "files 2" and so on, and the whole suite shares it because the core
  // keeps hosts from earlier tests.
  std::string add_host(json::Object extra = {}) {
    auto host = rpc_->ok("hosts.create", test::password_host(fmt::format("files {}", ++hosts_made_), sshd_->port(),
                                                             std::move(extra)));
    // A reply that is no object gives an empty id instead of a lookup in something that has no
    // fields.
    return host.is_object() ? str(host.at("id")) : std::string();
  }

  // A folder the test account owns, for the SFTP side to work in.
  fs::path work_dir(const std::string& name) {
    // Links in the path are resolved first, because tests compare this path with the one the
    // server sends back for a listing.
    auto p = fs::canonical(dir_->path()) / name;
    fs::create_directory(p);
    ::chmod(p.c_str(), 0755);
    // Giving a folder to another account needs root's rights. Without the change of owner the SFTP
    // login could read the folder, at mode 0755, but make nothing in it.
    EXPECT_EQ(::chown(p.c_str(), test_uid(), test_gid()), 0);
    return p;
  }

  static inline fixtures::TempDir* dir_ = nullptr;
  static inline fixtures::Sshd* sshd_ = nullptr;
  static inline server::Server* local_ = nullptr;
  static inline server::Server* remote_ = nullptr;
  static inline int hosts_made_ = 0;
  // Empty until SetUp, since the client needs the port of a running core; it goes away with the
  // fixture object at the end of the test.
  std::optional<RpcSocket> rpc_;
};

// Which check answers first, for each kind of wrong request.
TEST_F(FilesRpc, EachMethodRefusesInItsOrder) {
  // Both clients talk to the same core, but signing in counts for one connection: `elsewhere` is
  // still told to sign in after `signed_in` has created the user.
  RpcSocket elsewhere(remote_->port());
  RpcSocket signed_in(remote_->port());
  signed_in.ok("auth.bootstrap", json::Object{{"username", "ann"}, {"password", "pw-ann"}});
  struct Case {
    const char* what;
    RpcSocket* socket;
    std::string method;
    json::Value params;
    std::string message;  // a text ending in ": " is a prefix
  };
  // Many of these requests are wrong in more than one way, so the answer shows which check ran
  // first. For example, sftp.list with just the session "nope" lacks a path and also names an
  // unknown session; the missing field is what gets reported.
  const std::vector<Case> cases = {
      // A core elsewhere: the machine comes before the parameters; local.home and
      // sftp.open ask for the user first; local.roots asks for no user.
      {"gate before unreadable parameters", &elsewhere, "local.list", 42, kLocalGate},
      {"gate before parameters, signed in", &signed_in, "local.readFile", json::Object{{"path", 1}}, kLocalGate},
      {"every local method", &signed_in, "local.remove", json::Object{{"path", "/x"}, {"recursive", true}}, kLocalGate},
      {"roots without a user", &elsewhere, "local.roots", nullptr, kLocalGate},
      {"home: the user before the machine", &elsewhere, "local.home", nullptr, "Нужно войти"},
      {"home: then the machine", &signed_in, "local.home", nullptr, kLocalGate},
      {"sftp.open: the user before the parameters", &elsewhere, "sftp.open", 42, "Нужно войти"},
      // A core on this machine: the parameters, then the session.
      {"sftp.open parameters", &*rpc_, "sftp.open", json::Object{}, "неверные параметры: missing field `hostId`"},
      {"parameters before the session", &*rpc_, "sftp.list", json::Object{{"sessionId", "nope"}},
       "неверные параметры: missing field `path`"},
      {"a removal needs recursive", &*rpc_, "sftp.remove", json::Object{{"sessionId", "nope"}, {"path", "/"}},
       "неверные параметры: missing field `recursive`"},
      {"no such session", &*rpc_, "sftp.list", json::Object{{"sessionId", "nope"}, {"path", "/"}},
       "sftp-сессия закрыта"},
      {"no such session for a write", &*rpc_, "sftp.writeFile",
       json::Object{{"sessionId", "nope"}, {"path", "/x"}, {"text", ""}}, "sftp-сессия закрыта"},
      {"local parameters on a local core", &*rpc_, "local.list", json::Object{{"path", 5}},
       "неверные параметры: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    // Puts the case's description into any failure below, which would otherwise show the same
    // source line for all the cases.
    SCOPED_TRACE(c.what);
    auto a = c.socket->call(c.method, c.params);
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.code, "error");
    EXPECT_EQ(a.message, c.message);
  }
  // Closing a session that is not there is no error, and asks nothing of the machine.
  EXPECT_TRUE(rpc_->ok("sftp.close", json::Object{{"sessionId", "nope"}}).is_null());
  auto roots = rpc_->ok("local.roots");
  EXPECT_EQ(json::write(roots), R"({"roots":["/"]})");
}

// Covers the three ways a start folder is chosen: nothing stored gives the default, a stored
// folder that can be listed is used, and a stored one that can't be listed falls back to the
// login's home, not to the default.
TEST_F(FilesRpc, ANewSessionStartsInTheStoredFolderOnlyWhenTheServerCanListIt) {
  need_sshd();
  const std::string plain = add_host();
  const std::string stored_ok = add_host();
  const std::string stored_bad = add_host();
  // Both folders are stored before any session opens. The one that doesn't exist is accepted here
  // as well; it is sftp.open that finds it unusable.
  rpc_->ok("home.set", json::Object{{"hostId", stored_ok}, {"path", "/tmp"}});
  rpc_->ok("home.set", json::Object{{"hostId", stored_bad}, {"path", "/no/such/folder"}});
  struct Case {
    std::string host;
    std::string home;
  };
  // No stored folder: the default of every host, /var, which the server lists.
  const std::vector<Case> cases = {{plain, "/var"}, {stored_ok, "/tmp"}, {stored_bad, fixtures::test_user_home()}};
  for (const auto& c : cases) {
    auto opened = rpc_->ok("sftp.open", json::Object{{"hostId", c.host}});
    ASSERT_TRUE(opened.is_object());
    EXPECT_EQ(str(opened.at("home")), c.home);
    const std::string session = str(opened.at("sessionId"));
    EXPECT_EQ(session.size(), 36u);
    rpc_->ok("sftp.close", json::Object{{"sessionId", session}});
  }
  // A refused login keeps its kind.
  auto refused = rpc_->call("sftp.open", json::Object{{"hostId", plain}, {"username", fixtures::kTestUser},
                                                      {"password", "wrong"}});
  // The same host has just been opened with its stored password, so this refusal comes from the
  // password given with the call. The code is checked rather than the text, as a page tells a
  // wrong password from other failures by it.
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.code, "auth_failed");
}

// One session goes through the whole round, and the steps build on each other: the listing expects
// the four entries made first, the rename fills `sub`, and the removals need `sub` to have
// something in it. The sshd runs on this machine, so results can also be checked straight on the
// disk.
TEST_F(FilesRpc, ARemoteFolderIsListedReadWrittenRenamedAndRemoved) {
  need_sshd();
  const auto dir = work_dir("remote-round");
  const auto at = [&](const std::string& name) { return (dir / name).string(); };
  auto opened = rpc_->ok("sftp.open", json::Object{{"hostId", add_host()}});
  ASSERT_TRUE(opened.is_object());
  const std::string sid = str(opened.at("sessionId"));
  // Takes the parameters by value, adds the session id and hands them back, so a call below names
  // just its own fields. An empty object becomes one with the session id alone, which is what
  // sftp.close gets.
  auto with = [&](json::Object params) {
    params["sessionId"] = sid;
    return params;
  };

  EXPECT_TRUE(rpc_->ok("sftp.mkdir", with({{"path", at("sub")}})).is_null());
  EXPECT_TRUE(rpc_->ok("sftp.writeFile", with({{"path", at("note.txt")}, {"text", "привет"}})).is_null());
  EXPECT_TRUE(rpc_->ok("sftp.touch", with({{"path", at("empty")}})).is_null());
  // On an existing file touch is an error, not an update of its time, so it can't be mistaken for
  // having created something.
  EXPECT_EQ(rpc_->error("sftp.touch", with({{"path", at("note.txt")}})), "уже существует");
  // The two bytes are no image: the type reported for them further down can come from the name
  // alone, and the capital extension has to be recognised too.
  EXPECT_TRUE(rpc_->ok("sftp.writeFile", with({{"path", at("pic.PNG")}, {"text", "ab"}})).is_null());
  EXPECT_TRUE(rpc_->ok("sftp.chmod", with({{"path", at("note.txt")}, {"mode", 0600}})).is_null());

  auto listing = rpc_->ok("sftp.list", with({{"path", dir.string()}}));
  EXPECT_EQ(str(listing.at("path")), dir.string());
  std::vector<std::string> names;
  for (const auto& e : listing.at("entries").as_array()) names.push_back(str(e.at("name")));
  // Folders come first, then files by name: `sub` leads although "empty" sorts before it. The
  // entries were made in another order, so this is not just the order of creation.
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "empty", "note.txt", "pic.PNG"}));
  // Index 2 relies on the order checked just above.
  const auto& note = listing.at("entries").as_array()[2];
  EXPECT_EQ(str(note.at("permissions")), "rw-------");
  EXPECT_EQ(note.at("mode").to_number<int>(), 0600);
  // Six Cyrillic letters of two bytes each in UTF-8 make 12: the size counts bytes, not
  // characters.
  EXPECT_EQ(note.at("size").to_number<int>(), 12);

  EXPECT_EQ(str(rpc_->ok("sftp.readFile", with({{"path", at("note.txt")}})).at("text")), "привет");
  EXPECT_EQ(str(rpc_->ok("sftp.readImage", with({{"path", at("pic.PNG")}})).at("dataUrl")),
            "data:image/png;base64,YWI=");
  EXPECT_EQ(rpc_->error("sftp.readFile", with({{"path", at("missing")}})),
            "не найдено " + at("missing") + ": нет такого файла или каталога");

  // The new name lies in another folder, so rename also has to work as a move.
  EXPECT_TRUE(rpc_->ok("sftp.rename", with({{"from", at("note.txt")}, {"to", at("sub/moved.txt")}})).is_null());
  EXPECT_EQ(slurp(dir / "sub/moved.txt"), "привет");

  // Of 30 paths only the first 24 are looked at: the last one, listable, is not.
  json::Array paths;
  // The 28 missing paths and the folder make 29. Inserting `sub` at index 1 makes 30 and pushes
  // the folder to index 29, well past the first 24. As none-0 stands before `sub`, the reply also
  // shows that a missing path doesn't end the search.
  for (int i = 0; i < 28; ++i) paths.emplace_back(at(fmt::format("none-{}", i)));
  paths.emplace_back(dir.string());
  paths.insert(paths.begin() + 1, json::Value(at("sub")));
  auto probed = rpc_->ok("sftp.probe", with({{"paths", paths}}));
  EXPECT_EQ(json::write(probed), fmt::format(R"({{"paths":["{}"]}})", at("sub")));

  // Searching backwards from position 0 can match at the very start or not at all, so this tests
  // for a prefix. What follows the colon is the server's own reason and is left open. The folder
  // holds moved.txt, which is why a removal that is not recursive has to fail.
  EXPECT_EQ(rpc_->error("sftp.remove", with({{"path", at("sub")}, {"recursive", false}})).rfind(
                "не удаляется каталог " + at("sub") + ": ", 0),
            0u);
  EXPECT_TRUE(rpc_->ok("sftp.remove", with({{"path", at("sub")}, {"recursive", true}})).is_null());
  EXPECT_FALSE(fs::exists(dir / "sub"));

  EXPECT_TRUE(rpc_->ok("sftp.close", with({})).is_null());
  EXPECT_EQ(rpc_->error("sftp.list", with({{"path", dir.string()}})), "sftp-сессия закрыта");
}

// The same round on the core's own disk. It needs neither the test account nor an sshd, so it runs
// where the SFTP tests can't.
TEST_F(FilesRpc, TheLocalFileSystemOnALocalCore) {
  fixtures::TempDir tmp("quorl-files-local");
  const auto dir = fs::canonical(tmp.path());
  const auto at = [&](const std::string& name) { return (dir / name).string(); };
  // Neither `a` nor `a/b` exists yet, so mkdir has to make the missing parent as well; the next
  // two calls write into `a`.
  EXPECT_TRUE(rpc_->ok("local.mkdir", json::Object{{"path", at("a/b")}}).is_null());
  EXPECT_TRUE(rpc_->ok("local.writeFile", json::Object{{"path", at("a/t.txt")}, {"text", "текст"}}).is_null());
  EXPECT_TRUE(rpc_->ok("local.touch", json::Object{{"path", at("a/e.gif")}}).is_null());
  EXPECT_EQ(rpc_->error("local.touch", json::Object{{"path", at("a/t.txt")}}), "уже существует");
  auto listing = rpc_->ok("local.list", json::Object{{"path", at("a")}});
  std::vector<std::string> names;
  for (const auto& e : listing.at("entries").as_array()) names.push_back(str(e.at("name")));
  // Again the folder comes before the files, and the files go by name.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "e.gif", "t.txt"}));
  EXPECT_EQ(str(rpc_->ok("local.readFile", json::Object{{"path", at("a/t.txt")}}).at("text")), "текст");
  // The file made by touch is empty, so nothing follows the comma, and the type is taken from the
  // name.
  EXPECT_EQ(str(rpc_->ok("local.readImage", json::Object{{"path", at("a/e.gif")}}).at("dataUrl")),
            "data:image/gif;base64,");
  // A device that never comes to an end: it has to be refused for its kind, because a read up to
  // the end of the file would not return.
  EXPECT_EQ(rpc_->error("local.readFile", json::Object{{"path", "/dev/zero"}}), "не обычный файл /dev/zero");
  EXPECT_TRUE(rpc_->ok("local.rename", json::Object{{"from", at("a/t.txt")}, {"to", at("a/b/u.txt")}}).is_null());
  EXPECT_EQ(slurp(dir / "a/b/u.txt"), "текст");
  EXPECT_TRUE(rpc_->ok("local.remove", json::Object{{"path", at("a")}, {"recursive", true}}).is_null());
  EXPECT_FALSE(fs::exists(dir / "a"));
  // With nothing stored for this machine, the start folder is the home of the core's user.
  EXPECT_EQ(str(rpc_->ok("local.home").at("path")), std::string(std::getenv("HOME")));
  // Without a hostId the folder is stored for this machine, and local.home gives it back as long
  // as it exists.
  rpc_->ok("home.set", json::Object{{"path", dir.string()}});
  EXPECT_EQ(str(rpc_->ok("local.home").at("path")), dir.string());
  // `gone` was not created, so local.home passes over the stored path and answers with the home
  // again.
  rpc_->ok("home.set", json::Object{{"path", at("gone")}});
  EXPECT_EQ(str(rpc_->ok("local.home").at("path")), std::string(std::getenv("HOME")));
  rpc_->ok("home.set", json::Object{});
}

// ---- transfers ------------------------------------------------------------------------

// The events of one transfer, in order, as their exact texts.
std::vector<std::string> events_of(const test::RpcSocket& rpc, const std::string& id) {
  // The kind of value is tested before its fields are read, since events without a transferId may
  // arrive on the same connection.
  std::vector<std::string> out;
  for (const auto& e : rpc.events())
    if (e.value.is_object() && e.value.as_object().contains("transferId") && str(e.value.at("transferId")) == id)
      out.push_back(e.text);
  return out;
}

// Waits for the last event of a transfer: "transfer.done", or the message of "transfer.error".
std::string end_of(test::RpcSocket& rpc, const std::string& id) {
  std::string out;
  // Goes through the whole event list on each check, so an end that arrived before this call is
  // found too.
  const bool ended = rpc.wait([&] {
    for (const auto& e : rpc.events()) {
      const auto& v = e.value;
      if (!v.is_object() || !v.as_object().contains("transferId") || str(v.at("transferId")) != id) continue;
      if (str(v.at("event")) == "transfer.done") out = "done";
      if (str(v.at("event")) == "transfer.error") out = str(v.at("message"));
    }
    return !out.empty();
  });
  // Not fatal: a transfer that didn't end gives an empty string, and the caller's comparison with
  // "done" or an error text then fails in its own place.
  EXPECT_TRUE(ended) << "transfer " << id << " did not end";
  return out;
}

// Fills the file with bytes that depend on their position, so a lost or shifted piece changes the
// content. For i = 1 the product is 7919, shifted 989, and the low byte 0xDD; for i = 2 it is
// 0xBB. The pattern repeats after 2048 bytes.
void write_bytes(const fs::path& p, std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  // The stream is a temporary that closes at the end of this statement, so the whole file is on
  // disk when the function returns.
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST_F(FilesRpc, TransferMethodsRefuseInTheirOrderAndLookAtOnePath) {
  RpcSocket elsewhere(remote_->port());
  // An end without a sessionId means the disk of the core's own machine.
  const json::Value local_end = json::Object{{"path", "/tmp"}};
  // An end may also be written as an array of session id and path; other tests send the same thing
  // as an object with named fields.
  const json::Value closed_end = json::Array{"nope", "/tmp"};
  struct Case {
    const char* what;
    RpcSocket* socket;
    std::string method;
    json::Value params;
    std::string message;
  };
  // The order is parameters, then the machine, then the session. The machine matters just when an
  // end is local: with two session ends the core elsewhere goes on to look for the session.
  const std::vector<Case> cases = {
      {"no ends", &*rpc_, "transfer.start", json::Object{}, "неверные параметры: missing field `from`"},
      {"an end without a path", &*rpc_, "transfer.start",
       json::Object{{"from", local_end}, {"to", json::Object{{"sessionId", "s1"}}}},
       "неверные параметры: missing field `path`"},
      {"a local end elsewhere", &elsewhere, "transfer.start", json::Object{{"from", local_end}, {"to", closed_end}},
       kLocalGate},
      {"two sessions elsewhere pass the gate", &elsewhere, "transfer.start",
       json::Object{{"from", closed_end}, {"to", closed_end}}, "sftp-сессия закрыта"},
      {"a closed destination", &*rpc_, "transfer.start", json::Object{{"from", local_end}, {"to", closed_end}},
       "sftp-сессия закрыта"},
      {"exists elsewhere", &elsewhere, "transfer.exists", local_end, kLocalGate},
      {"exists in a closed session", &*rpc_, "transfer.exists", closed_end, "sftp-сессия закрыта"},
      {"cancel without an id", &*rpc_, "transfer.cancel", json::Object{}, "неверные параметры: missing field `transferId`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.socket->error(c.method, c.params), c.message);
  }
  // Cancelling an unknown id succeeds quietly, even an empty one and on a core elsewhere, so a
  // page may cancel a transfer that has just ended.
  EXPECT_TRUE(rpc_->ok("transfer.cancel", json::Object{{"transferId", "nope"}}).is_null());
  EXPECT_TRUE(elsewhere.ok("transfer.cancel", json::Object{{"transferId", ""}}).is_null());

  fixtures::TempDir tmp("quorl-exists");
  std::ofstream(tmp.path() / "f") << "12345";
  ::utime((tmp.path() / "f").c_str(), nullptr);
  struct Look {
    std::string path;
    std::string reply;  // with the modification time as {}
  };
  // Looks at the path itself without following a link, in whole seconds. It is called after the
  // last change to the folder, since creating a file in it would move the folder's own time.
  const auto mtime = [](const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return static_cast<long long>(st.st_mtime);
  };
  for (const auto& l : std::vector<Look>{
           {(tmp.path() / "none").string(), R"({"exists":false,"isDir":false,"modified":null,"size":null})"},
           {tmp.path().string(), fmt::format(R"({{"exists":true,"isDir":true,"modified":{},"size":null}})", mtime(tmp.path()))},
           {(tmp.path() / "f").string(),
            fmt::format(R"({{"exists":true,"isDir":false,"modified":{},"size":5}})", mtime(tmp.path() / "f"))}}) {
    SCOPED_TRACE(l.path);
    // Compared as written text, so the order of the keys and the nulls count too: a folder has no
    // size, and a missing path has neither size nor time.
    EXPECT_EQ(json::write(rpc_->ok("transfer.exists", json::Object{{"path", l.path}})), l.reply);
  }
}

TEST_F(FilesRpc, ATreeGoesUpAndComesBackWithItsEvents) {
  need_sshd();
  const auto dir = work_dir("transfer-round");
  fixtures::TempDir tmp("quorl-transfer-local");
  const auto here = fs::canonical(tmp.path());
  fs::create_directories(here / "a" / "b");
  // 3 MiB and 17 bytes are 3145745; with the three bytes of `y` the tree comes to 3145748, the
  // total expected in the events. The odd 17 bytes make the file end in a piece that is not full.
  write_bytes(here / "a" / "x", 3 * 1024 * 1024 + 17);
  std::ofstream(here / "a" / "b" / "y") << "why";
  ::chmod(here.c_str(), 0755);
  auto opened = rpc_->ok("sftp.open", json::Object{{"hostId", add_host()}});
  const std::string sid = str(opened.at("sessionId"));
  const auto local_end = [](const fs::path& p) { return json::Object{{"path", p.string()}}; };
  // The same kind of path as a local end; the sessionId is what sends it over SFTP.
  const auto remote_end = [&](const fs::path& p) { return json::Object{{"sessionId", sid}, {"path", p.string()}}; };

  auto up = rpc_->ok("transfer.start", json::Object{{"from", local_end(here / "a")}, {"to", remote_end(dir / "a")}});
  const std::string up_id = str(up.at("transferId"));
  EXPECT_EQ(up_id.size(), 36u);
  ASSERT_EQ(end_of(*rpc_, up_id), "done");
  // Collected after the end has arrived, so the list is complete and its last entry can be
  // checked.
  auto events = events_of(*rpc_, up_id);
  ASSERT_GE(events.size(), 4u);
  // The total is already right while nothing has been transferred, so the tree is measured before
  // the first byte is copied.
  EXPECT_EQ(events.front(), fmt::format(R"({{"event":"transfer.progress","transferId":"{}","transferred":0,"total":3145748,)"
                                        R"("bytesPerSecond":0,"file":"x"}})", up_id));
  EXPECT_EQ(events.back(), fmt::format(R"({{"event":"transfer.done","transferId":"{}"}})", up_id));
  // The event just before "transfer.done" is a closing progress report: it carries the full byte
  // count and names no file.
  const auto last = json::parse(events[events.size() - 2]);
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->as_object().contains("file"));
  EXPECT_EQ(last->at("transferred").to_number<std::uint64_t>(), 3145748u);
  EXPECT_EQ(slurp(dir / "a" / "x"), slurp(here / "a" / "x"));

  // Compared up to the modification time, which comes next in the text and isn't known beforehand.
  EXPECT_EQ(json::write(rpc_->ok("transfer.exists", remote_end(dir / "a"))).rfind(R"({"exists":true,"isDir":true,)", 0), 0u);
  EXPECT_EQ(rpc_->ok("transfer.exists", remote_end(dir / "a" / "b" / "y")).at("size").to_number<int>(), 3);
  EXPECT_EQ(json::write(rpc_->ok("transfer.exists", remote_end(dir / "none"))),
            R"({"exists":false,"isDir":false,"modified":null,"size":null})");

  // `back` doesn't exist yet and becomes the copy of `a` itself: the files arrive as back/x and
  // back/b/y, not below back/a.
  auto down = rpc_->ok("transfer.start", json::Object{{"from", remote_end(dir / "a")}, {"to", local_end(here / "back")}});
  ASSERT_EQ(end_of(*rpc_, str(down.at("transferId"))), "done");
  EXPECT_EQ(slurp(here / "back" / "x"), slurp(here / "a" / "x"));
  EXPECT_EQ(slurp(here / "back" / "b" / "y"), "why");

  // A missing source is no refusal: the transfer starts and fails on its own.
  auto missing = rpc_->ok("transfer.start", json::Object{{"from", remote_end(dir / "none")}, {"to", local_end(here / "n")}});
  // The error event carries the same text that sftp.readFile gives for a missing path.
  EXPECT_EQ(end_of(*rpc_, str(missing.at("transferId"))),
            "не найдено " + (dir / "none").string() + ": нет такого файла или каталога");
  rpc_->ok("sftp.close", json::Object{{"sessionId", sid}});
}

TEST_F(FilesRpc, ATransferOutlivesItsSessionAndItsPageAndEndsWhenCancelled) {
  need_sshd();
  const auto dir = work_dir("transfer-life");
  fixtures::TempDir tmp("quorl-transfer-big");
  const auto big = fs::canonical(tmp.path()) / "big";
  // 24 MiB take a while over SSH, which gives the close and the cancel below a chance to arrive
  // while the copy is still running.
  write_bytes(big, 24 * 1024 * 1024);
  ::chmod(tmp.path().c_str(), 0755);
  const std::string host = add_host();
  // Opens a session of its own for each transfer and returns both ids, session first, so that
  // closing one session doesn't touch the other transfers.
  const auto start = [&](RpcSocket& rpc, const std::string& to) {
    const std::string sid = str(rpc.ok("sftp.open", json::Object{{"hostId", host}}).at("sessionId"));
    auto r = rpc.ok("transfer.start", json::Object{{"from", json::Object{{"path", big.string()}}},
                                                   {"to", json::Object{{"sessionId", sid}, {"path", (dir / to).string()}}}});
    return std::pair{sid, str(r.at("transferId"))};
  };
  // Counted before the first session opens. The fixture's own connection is already included, so
  // what the transfers add has to disappear again by the end.
  const auto fds = fixtures::open_descriptors();
  const auto threads = fixtures::live_threads();

  // sftp.close takes the session from the channel only; the transfer keeps it.
  auto [sid, id] = start(*rpc_, "closed");
  rpc_->ok("sftp.close", json::Object{{"sessionId", sid}});
  EXPECT_EQ(end_of(*rpc_, id), "done");
  EXPECT_EQ(fs::file_size(dir / "closed"), fs::file_size(big));

  // A cancel ends it with its own text and leaves nothing at the destination; the id is
  // then unknown, and cancelling it again changes nothing.
  auto [sid2, id2] = start(*rpc_, "cancelled");
  rpc_->ok("transfer.cancel", json::Object{{"transferId", id2}});
  EXPECT_EQ(end_of(*rpc_, id2), "передача отменена");
  EXPECT_TRUE(rpc_->ok("transfer.cancel", json::Object{{"transferId", id2}}).is_null());
  EXPECT_FALSE(fs::exists(dir / "cancelled"));
  // The cancel ended the transfer but not its session, which would still hold descriptors when
  // they are counted below.
  rpc_->ok("sftp.close", json::Object{{"sessionId", sid2}});

  // A page that goes away once the copy has begun: the transfer runs to its end all the
  // same. (One that goes while the transfer still plans abandons it, so the page waits for
  // the first progress, which comes as the copy starts.)
  {
    RpcSocket page(local_->port());
    const auto orphan = start(page, "orphan").second;
    // Waits for the first progress event of this very transfer; when the block ends, the page's
    // connection closes and its session was not closed by a call.
    ASSERT_TRUE(page.wait([&] {
      for (const auto& e : page.events())
        if (e.value.is_object() && e.value.as_object().contains("transferId") && str(e.value.at("transferId")) == orphan &&
            str(e.value.at("event")) == "transfer.progress")
          return true;
      return false;
    }));
  }
  // No page is left to receive the events, so the file on disk is the sign of the end. Checking
  // its size straight afterwards relies on the final name appearing once the content is complete.
  EXPECT_TRUE(fixtures::wait_until([&] { return fs::exists(dir / "orphan"); }, 60s));
  EXPECT_EQ(fs::file_size(dir / "orphan"), fs::file_size(big));

  // Every connection, descriptor and thread the transfers took is given back.
  EXPECT_TRUE(fixtures::wait_until(
      [&] { return fixtures::open_descriptors() <= fds && fixtures::live_threads() <= threads; }, 10s))
      << fixtures::open_descriptors() << " descriptors (" << fds << " before), " << fixtures::live_threads()
      << " threads (" << threads << " before)";
}

// A name that is no UTF-8 lists in a form the page hands back unchanged: with it the file
// is read, written, renamed, copied and removed, on this machine and over SFTP.
TEST_F(FilesRpc, ANameThatIsNoUtf8IsUsableByEveryMethod) {
  need_sshd();
  const auto dir = work_dir("odd-names");
  for (const char* side : {"local", "sftp"}) {
    SCOPED_TRACE(side);
    // Each side gets its own folder, so its listing holds exactly the one file made for it.
    const auto sub = dir / side;
    fs::create_directory(sub);
    // The byte 0xE9 opens a three-byte sequence in UTF-8, and the dot after it can't continue one,
    // so the name is not valid text. It is made straight on the disk, without the core's
    // conversion.
    std::ofstream(sub / "caf\xe9.txt") << "old";
    // The folder changes owner as well as the file: renaming and removing an entry need write
    // permission on the folder that holds it.
    for (const auto& p : {sub, sub / "caf\xe9.txt"}) ASSERT_EQ(::chown(p.c_str(), test_uid(), test_gid()), 0);
    json::Object with;
    if (std::string(side) == "sftp")
      with["sessionId"] = str(rpc_->ok("sftp.open", json::Object{{"hostId", add_host()}}).at("sessionId"));
    auto call = [&](const std::string& method, json::Object params) {
      // Adds the session id on the SFTP side and nothing on the local one, so the same steps run
      // for both.
      for (const auto& [k, v] : with) params[k] = v;
      return rpc_->ok(std::string(side) + "." + method, std::move(params));
    };
    auto listing = call("list", {{"path", sub.string()}});
    ASSERT_EQ(listing.at("entries").as_array().size(), 1u);
    const std::string name = str(listing.at("entries").as_array()[0].at("name"));
    // The invalid byte shows as the character 0xF700 plus its value: 0xE9 becomes U+F7E9. JSON
    // text can carry that, and the core can turn it back into the byte.
    EXPECT_EQ(name, "caf\uF7E9.txt");
    const std::string path = str(listing.at("path")) + "/" + name;
    EXPECT_EQ(str(call("readFile", {{"path", path}}).at("text")), "old");
    EXPECT_TRUE(call("writeFile", {{"path", path}, {"text", "new"}}).is_null());
    // Read through the raw name: the write reached the old file and didn't create a second one
    // under the converted name.
    EXPECT_EQ(slurp(sub / "caf\xe9.txt"), "new");
    json::Object end{{"path", path}};
    for (const auto& [k, v] : with) end[k] = v;
    // The destination is on this machine in both rounds, so the SFTP round is a download from the
    // odd name.
    auto copied = rpc_->ok("transfer.start", json::Object{{"from", end}, {"to", json::Object{{"path", (sub / "copy").string()}}}});
    EXPECT_EQ(end_of(*rpc_, str(copied.at("transferId"))), "done");
    EXPECT_EQ(slurp(sub / "copy"), "new");
    // This character came from no listing. U+F7FF has to become the byte 0xFF on disk, so the
    // conversion also works for a name the page makes up.
    const std::string moved = str(listing.at("path")) + "/m\uF7FF";
    EXPECT_TRUE(call("rename", {{"from", path}, {"to", moved}}).is_null());
    EXPECT_EQ(slurp(sub / "m\xff"), "new");
    EXPECT_TRUE(call("remove", {{"path", moved}, {"recursive", false}}).is_null());
    EXPECT_FALSE(fs::exists(sub / "m\xff"));
  }
}

// A transfer that still plans when its page goes is abandoned: a server that never
// answers a listing can't keep the core's connection, thread and plan for nobody. (One
// that copies already runs on, as above.)
TEST_F(FilesRpc, ATransferStillPlanningEndsWithItsPage) {
  need_sshd();
  const char* source = std::getenv("QUORL_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "QUORL_SOURCE_DIR is not set (ctest sets it)";
  fixtures::SshdOptions options;
  // ForceCommand makes sshd run this script in place of whatever the client asks for, the SFTP
  // subsystem included.
  options.extra_config = {"ForceCommand /usr/bin/python3 " +
                          (fs::path(source) / "tests/files/hostile_sftp_server.py").string()};
  auto lying = fixtures::Sshd::start(options);
  ASSERT_TRUE(lying) << lying.error().text();
  auto host = rpc_->ok("hosts.create", test::password_host("lying", (*lying)->port()));
  const std::string host_id = str(host.at("id"));
  const auto out = work_dir("abandoned");
  // Counted after the second sshd has started and the host is stored, so the difference comes from
  // the page and its transfer alone.
  const auto fds = fixtures::open_descriptors();
  const auto threads = fixtures::live_threads();
  {
    RpcSocket page(local_->port());
    const std::string sid = str(page.ok("sftp.open", json::Object{{"hostId", host_id}}).at("sessionId"));
    // The listing of /stalldir is never answered: the plan waits for it for good.
    page.ok("transfer.start", json::Object{{"from", json::Object{{"sessionId", sid}, {"path", "/stalldir"}}},
                                           {"to", json::Object{{"path", (out / "copy").string()}}}});
    // A moment for the plan to reach the listing; a page that goes sooner leaves a plan to
    // abandon all the same, so what follows holds either way.
    std::this_thread::sleep_for(300ms);
  }
  // Closing the page's socket is noticed by the core on its own threads, so the counts are polled
  // rather than read once. Fewer than before is fine as well.
  EXPECT_TRUE(fixtures::wait_until(
      [&] { return fixtures::open_descriptors() <= fds && fixtures::live_threads() <= threads; }, 10s))
      << fixtures::open_descriptors() << " descriptors (" << fds << " before), " << fixtures::live_threads()
      << " threads (" << threads << " before)";
  // The plan was not finished, so nothing may have been created at the destination.
  EXPECT_TRUE(fs::is_empty(out));
}

// What sftp.close takes is the channel's entry only: whoever else holds the session (as a
// running transfer does) goes on using it, and the connection ends with the last holder.
TEST(FilesSession, OutlivesItsEntryWhileHeldAndEndsWithTheLastHolder) {
  QUORL_REQUIRE_TEST_USER();
  auto sshd = fixtures::Sshd::start();
  ASSERT_TRUE(sshd) << sshd.error().text();
  fixtures::TempDir data("quorl-files-conn");
  auto core = engine::Core::open(data.path(), true, true);
  ASSERT_TRUE(core) << core.error().text();
  auto conn = engine::Conn::create(*core, {});

  // Declared before the client and the session, and therefore destroyed after them: their
  // connection runs on this thread.
  testing::IoThread io;
  testing::MemoryTrust trust;
  ssh::ConnectOptions opt;
  opt.check_host_key = trust.check();
  opt.connections = io.connections();
  auto client = io.run(ssh::connect(testing::test_host((*sshd)->port()), testing::password_secrets(), std::nullopt, opt));
  ASSERT_TRUE(client) << client.error().text();
  // Watches the connection without holding it, so the checks below can tell whether someone else
  // still does.
  std::weak_ptr<ssh::Client> connection = *client;
  // Our own reference moves into the session; a copy kept here would hold the connection open past
  // the last step.
  auto session = io.run(ssh::sftp::Session::open(std::move(*client)));
  ASSERT_TRUE(session) << session.error().text();
  auto& sessions = engine::files::part(*conn);
  // The session moves on into the endpoint, leaving the entry "s1" as its holder until the next
  // step takes a second one.
  sessions.add_session("s1", std::make_shared<ssh::SftpEndpoint>(std::move(*session)));

  auto held = sessions.session("s1");  // what a transfer takes when it starts
  ASSERT_TRUE(held);
  sessions.remove_session("s1");  // sftp.close
  EXPECT_EQ(sessions.session("s1").error().text(), "sftp-сессия закрыта");
  // A real listing over the held session shows that the connection still works, not merely that
  // the object is alive.
  auto listing = io.run(files::remote::list((*held)->shared_session(), "/"));
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_FALSE(connection.expired());

  // Drops the last reference, so the connection has to be gone at once, with no waiting, although
  // the channel itself still exists.
  held->reset();
  EXPECT_TRUE(connection.expired());
}

}  // namespace
}  // namespace quorl
