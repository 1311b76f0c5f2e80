// Transfers between real ends: this disk, and the same disk over SFTP through a loopback
// sshd (logged in as the test account); and against a lying SFTP server. Every direction
// copies a tree byte for byte with its events in order; a cancel stops at once, also while
// a server does not answer, and leaves no half-written file; names from a server never
// lead out of the destination; a copy onto itself is refused; the ends give back what they
// took.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "files/transfer.hpp"
#include "fixtures/process.hpp"
#include "ssh/sftp.hpp"
#include "ssh/ssh_test_support.hpp"
#include "util/system_random.hpp"

namespace quorl::files::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorl::testing::IoThread;
using quorl::testing::MemoryTrust;
using Event = model::event::TransferProgress;

constexpr std::uint64_t kMiB = 1024 * 1024;

uid_t test_uid() { return ::getpwnam(fixtures::kTestUser)->pw_uid; }
gid_t test_gid() { return ::getpwnam(fixtures::kTestUser)->pw_gid; }

// Everything under `p` belongs to the test account, so the SFTP side may change it.
void own(const fs::path& p) {
  ASSERT_EQ(::lchown(p.c_str(), test_uid(), test_gid()), 0) << p;
  if (fs::is_directory(fs::symlink_status(p))) {
    for (auto& e : fs::recursive_directory_iterator(p)) {
      ASSERT_EQ(::lchown(e.path().c_str(), test_uid(), test_gid()), 0);
    }
  }
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string sha256(const fs::path& p) {
  const std::string bytes = slurp(p);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

void random_file(const fs::path& p, std::uint64_t size) {
  std::string bytes(size, '\0');
  auto r = util::system_random(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(r);
  std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// What one copy sent and how it ended.
struct Outcome {
  Status status;
  std::vector<Event> events;
};

Blocking inline_blocking() {
  return [](std::function<void()> work) -> boost::asio::awaitable<void> {
    work();
    co_return;
  };
}

struct Peers {
  fixtures::TempDir root{"quorl-transfer"};
  std::unique_ptr<fixtures::Sshd> sshd;
  IoThread io;
  MemoryTrust trust;

  Result<ssh::ClientHandle> connect(int port) {
    ssh::ConnectOptions opt;
    opt.check_host_key = trust.check();
    opt.connections = io.connections();
    auto host = quorl::testing::test_host(port, model::AuthKind::Password, {}, fmt::format("host-{}", port));
    return io.run(ssh::connect(host, quorl::testing::password_secrets(), std::nullopt, opt));
  }
  Result<std::shared_ptr<ssh::SftpEndpoint>> open(const ssh::ClientHandle& client) {
    auto s = io.run(ssh::sftp::Session::open(client));
    if (!s) return fail(s.error());
    return std::make_shared<ssh::SftpEndpoint>(*s);
  }

  // Runs one copy to its end; `on_event` may cancel it.
  Outcome copy(End from, End to, std::shared_ptr<Cancel> cancel = nullptr,
               std::function<void(const Event&)> on_event = {}, Now now = {}) {
    auto out = std::make_shared<Outcome>();
    Env env;
    env.blocking = inline_blocking();
    env.cancel = cancel;
    env.now = std::move(now);
    env.progress = [out, on_event](Event e) {
      out->events.push_back(e);
      if (on_event) on_event(out->events.back());
    };
    std::string id = "t-1";
    out->status = io.run(transfer::copy(std::move(from), std::move(to), std::move(id), std::move(env)));
    return std::move(*out);
  }
};

// A clock that moves 200 ms each time it is read: every chunk passes the throttle.
Now racing_clock() {
  auto t = std::make_shared<Clock::time_point>(Clock::now());
  return [t] { return *t += 200ms; };
}

class Transfers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fixtures::test_user_exists()) return;
    peers_ = new Peers();
    ::chmod(peers_->root.path().c_str(), 0755);
    auto sshd = fixtures::Sshd::start();
    ASSERT_TRUE(sshd) << sshd.error().text();
    peers_->sshd = std::move(*sshd);
    auto a = peers_->connect(peers_->sshd->port());
    ASSERT_TRUE(a) << a.error().text();
    auto b = peers_->connect(peers_->sshd->port());
    ASSERT_TRUE(b) << b.error().text();
    client_a_ = new ssh::ClientHandle(*a);
    auto sa = peers_->open(*a);
    auto sa2 = peers_->open(*a);
    auto sb = peers_->open(*b);
    ASSERT_TRUE(sa && sa2 && sb);
    a_ = new std::shared_ptr<ssh::SftpEndpoint>(*sa);
    a2_ = new std::shared_ptr<ssh::SftpEndpoint>(*sa2);
    b_ = new std::shared_ptr<ssh::SftpEndpoint>(*sb);
  }
  static void TearDownTestSuite() {
    delete a_;
    delete a2_;
    delete b_;
    delete client_a_;
    delete peers_;
    a_ = a2_ = b_ = nullptr;
  }
  void SetUp() override {
    QUORL_REQUIRE_TEST_USER();
    ASSERT_NE(peers_, nullptr);
    ASSERT_NE(a_, nullptr);
  }
  // A fresh folder of the test account.
  fs::path folder(const std::string& name) {
    auto p = fs::canonical(peers_->root.path()) / fmt::format("{}-{}", name, ++made_);
    fs::create_directories(p);
    own(p);
    ::chmod(p.c_str(), 0755);
    return p;
  }
  End local(const fs::path& p) { return End{nullptr, p.string()}; }
  End remote(const fs::path& p, int which = 0) { return End{which == 0 ? *a_ : which == 1 ? *b_ : *a2_, p.string()}; }

  static inline Peers* peers_ = nullptr;
  static inline ssh::ClientHandle* client_a_ = nullptr;
  static inline std::shared_ptr<ssh::SftpEndpoint>* a_ = nullptr;
  static inline std::shared_ptr<ssh::SftpEndpoint>* a2_ = nullptr;
  static inline std::shared_ptr<ssh::SftpEndpoint>* b_ = nullptr;
  int made_ = 0;
};

TEST_F(Transfers, EveryDirectionCopiesATreeByteForByteWithItsEventsInOrder) {
  const auto src = folder("src");
  const auto a = src / "a";
  fs::create_directories(a / "b");
  random_file(a / "x", 8 * kMiB);
  std::ofstream(a / "b" / "y") << "why";
  std::ofstream(a / "e").flush();
  own(a);
  const std::uint64_t total = 8 * kMiB + 3;
  struct Case {
    const char* what;
    bool from_remote, to_remote;
    int to_session;  // the second session is on a connection of its own
  };
  for (const auto& c : std::vector<Case>{{"local to local", false, false, 0},
                                         {"local to remote", false, true, 0},
                                         {"remote to local", true, false, 0},
                                         {"remote to remote, two connections", true, true, 1}}) {
    SCOPED_TRACE(c.what);
    const auto out = folder("out");
    const End from = c.from_remote ? remote(a) : local(a);
    const End to = c.to_remote ? remote(out / "a", c.to_session) : local(out / "a");
    auto r = peers_->copy(from, to);
    ASSERT_TRUE(r.status) << r.status.error().text();
    for (const char* f : {"x", "b/y", "e"}) EXPECT_EQ(sha256(out / "a" / f), sha256(a / f)) << f;
    EXPECT_EQ(fs::file_size(out / "a" / "e"), 0u);
    EXPECT_EQ(names_in(out / "a"), (std::vector<std::string>{"b", "e", "x"}));  // no temporary files left
    EXPECT_EQ(names_in(out / "a" / "b"), std::vector<std::string>{"y"});

    // One forced event names each file as it starts, folders' files after their
    // parents'; counts never go back; the last event names no file and counts it all.
    ASSERT_GE(r.events.size(), 4u);
    std::vector<std::string> started;
    std::uint64_t seen = 0;
    for (const auto& e : r.events) {
      EXPECT_EQ(e.transfer_id, "t-1");
      EXPECT_EQ(e.total, total);
      EXPECT_GE(e.transferred, seen);
      seen = e.transferred;
      if (e.file && (started.empty() || started.back() != *e.file)) started.push_back(*e.file);
    }
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started.back(), "b/y");
    EXPECT_EQ(r.events.front().transferred, 0u);
    EXPECT_FALSE(r.events.back().file);
    EXPECT_EQ(r.events.back().transferred, total);
  }

  // One file on its own: named by the last part of its path; an empty folder: one event.
  const auto out = folder("single");
  auto one = peers_->copy(remote(a / "x"), local(out / "copy"));
  ASSERT_TRUE(one.status) << one.status.error().text();
  EXPECT_EQ(one.events.front().file, "x");
  EXPECT_EQ(sha256(out / "copy"), sha256(a / "x"));
  fs::create_directory(src / "void");
  own(src / "void");
  auto empty = peers_->copy(local(src / "void"), remote(out / "void"));
  ASSERT_TRUE(empty.status) << empty.status.error().text();
  EXPECT_TRUE(fs::is_directory(out / "void"));
  ASSERT_EQ(empty.events.size(), 1u);
  EXPECT_EQ(empty.events[0].transferred, 0u);
  EXPECT_EQ(empty.events[0].total, 0u);
  EXPECT_FALSE(empty.events[0].file);
}

TEST_F(Transfers, ACancelStopsInTheMiddleAndLeavesTheOldFileInPlace) {
  const auto src = folder("big");
  random_file(src / "big", 48 * kMiB);
  own(src / "big");
  struct Case {
    const char* what;
    bool from_remote, to_remote;
  };
  for (const auto& c : std::vector<Case>{{"local to local", false, false},
                                         {"local to remote", false, true},
                                         {"remote to local", true, false},
                                         {"remote to remote", true, true}}) {
    SCOPED_TRACE(c.what);
    const auto out = folder("cancelled");
    std::ofstream(out / "big") << "the old file";
    own(out / "big");
    auto cancel = std::make_shared<Cancel>();
    auto r = peers_->copy(c.from_remote ? remote(src / "big") : local(src / "big"),
                          c.to_remote ? remote(out / "big", 1) : local(out / "big"), cancel,
                          [&](const Event& e) {
                            if (e.transferred > 0) cancel->cancel();
                          },
                          racing_clock());
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().text(), "передача отменена");
    EXPECT_LT(r.events.back().transferred, 48 * kMiB);
    EXPECT_EQ(slurp(out / "big"), "the old file");
    EXPECT_EQ(names_in(out), std::vector<std::string>{"big"});  // the temporary file is gone
  }
}

// A file with a second name is written in place: a cancel halfway says that its old
// content is gone, where a file replaced through a temporary stays whole and untold.
TEST_F(Transfers, ACancelOfAFileWrittenInPlaceSaysItsOldContentIsLost) {
  const auto src = folder("big-in-place");
  random_file(src / "big", 48 * kMiB);
  own(src / "big");
  for (bool to_remote : {false, true}) {
    SCOPED_TRACE(to_remote ? "local to remote" : "local to local");
    const auto out = folder("in-place");
    std::ofstream(out / "big") << "the old file";
    fs::create_hard_link(out / "big", out / "second-name");
    own(out);
    auto cancel = std::make_shared<Cancel>();
    auto r = peers_->copy(local(src / "big"), to_remote ? remote(out / "big") : local(out / "big"), cancel,
                          [&](const Event& e) {
                            if (e.transferred > 0) cancel->cancel();
                          },
                          racing_clock());
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().text(), "не записывается " + (out / "big").string() +
                                           ": файл записан не полностью — прежнее содержимое потеряно: передача отменена");
    EXPECT_NE(slurp(out / "big"), "the old file");
    EXPECT_EQ(fs::hard_link_count(out / "big"), 2u);
  }
}

// Bytes of a file read but not yet taken by the server are held in memory (or are on
// their way): a large upload keeps only a few MiB of them, whatever the file's size.
TEST_F(Transfers, AnUploadHoldsOnlyAFewMiBTheServerHasNotTakenYet) {
  const auto src = folder("up-big");
  random_file(src / "big", 32 * kMiB);
  const auto out = folder("up-window");
  own(out);
  // Where the copy has read the file up to: the offset of its open descriptor.
  auto read_so_far = [source = (src / "big").string()]() -> std::optional<std::uint64_t> {
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(e.path(), ec) != source) continue;
      std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
      std::string key;
      std::uint64_t pos = 0;
      if (info >> key >> pos && key == "pos:") return pos;
    }
    return std::nullopt;
  };
  std::uint64_t most = 0, samples = 0;
  auto r = peers_->copy(local(src / "big"), remote(out / "big"), nullptr,
                        [&](const Event& e) {
                          if (auto pos = read_so_far()) {
                            ++samples;
                            most = std::max(most, *pos - std::min(*pos, e.transferred));
                          }
                        },
                        racing_clock());
  ASSERT_TRUE(r.status) << r.status.error().text();
  EXPECT_EQ(sha256(out / "big"), sha256(src / "big"));
  ASSERT_GT(samples, 10u);
  EXPECT_LE(most, 6 * kMiB);
}

TEST_F(Transfers, AnExistingFileIsReplacedAndKeepsItsPermissionBits) {
  const auto src = folder("new");
  std::ofstream(src / "f") << "new";
  own(src / "f");
  for (bool to_remote : {false, true}) {
    SCOPED_TRACE(to_remote ? "remote" : "local");
    const auto out = folder("old");
    std::ofstream(out / "f") << "a much longer old text";
    ::chmod((out / "f").c_str(), 0640);
    own(out / "f");
    auto r = peers_->copy(local(src / "f"), to_remote ? remote(out / "f") : local(out / "f"));
    ASSERT_TRUE(r.status) << r.status.error().text();
    EXPECT_EQ(slurp(out / "f"), "new");
    EXPECT_EQ(fs::status(out / "f").permissions() & fs::perms::all, fs::perms(0640));
  }
}

TEST_F(Transfers, ADestinationThatIsNoFolderStopsTheFilesBelowIt) {
  const auto src = folder("tree");
  fs::create_directories(src / "t");
  std::ofstream(src / "t" / "x") << "x";
  own(src);
  const auto out = folder("blocked");
  std::ofstream(out / "t") << "a file, not a folder";
  own(out / "t");
  // This machine can't make the folder; a server passes it (it exists) and then can't
  // write below it.
  auto here = peers_->copy(remote(src / "t"), local(out / "t"));
  ASSERT_FALSE(here.status);
  EXPECT_EQ(here.status.error().message(), "не создаётся каталог " + (out / "t").string());
  auto there = peers_->copy(local(src / "t"), remote(out / "t"));
  ASSERT_FALSE(there.status);
  EXPECT_EQ(there.status.error().message(), "не открывается на запись " + (out / "t" / "x").string());
  EXPECT_EQ(slurp(out / "t"), "a file, not a folder");
  // A file copied onto a folder.
  fs::create_directory(out / "d");
  own(out / "d");
  auto onto = peers_->copy(local(src / "t" / "x"), remote(out / "d"));
  ASSERT_FALSE(onto.status);
  EXPECT_EQ(onto.status.error().text(), "не открывается на запись " + (out / "d").string() + ": это каталог");
}

TEST_F(Transfers, ACopyOntoItselfIsRefusedBeforeAnythingIsWritten) {
  const auto dir = folder("self");
  std::ofstream(dir / "f") << "precious";
  fs::create_directory(dir / "d");
  fs::create_symlink(dir / "f", dir / "link");
  own(dir);
  struct Case {
    const char* what;
    End from, to;
  };
  const std::vector<Case> cases = {
      {"local file", local(dir / "f"), local(dir / "f")},
      {"local through a link", local(dir / "f"), local(dir / "link")},
      {"local folder", local(dir / "d"), local(dir / "d/")},
      {"same session", remote(dir / "f"), remote(dir / "f")},
      {"two sessions of one connection", remote(dir / "f"), remote(dir / "." / "f", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = peers_->copy(c.from, c.to);
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().text(), "нельзя копировать " + c.from.path + " в самого себя");
    EXPECT_EQ(slurp(dir / "f"), "precious");
  }
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"d", "f", "link"}));
}

// A pipe planned as a file would block on its open and then never end; a link to a folder
// is planned as a file and fails on its first read.
TEST_F(Transfers, OnlyRegularFilesAreRead) {
  const auto src = folder("odd");
  fs::create_directory(src / "dir");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0644), 0);
  fs::create_directory_symlink(src / "dir", src / "link");
  own(src);
  const auto out = folder("odd-out");
  for (bool to_remote : {false, true}) {
    SCOPED_TRACE(to_remote ? "to remote" : "to local");
    auto pipe = peers_->copy(local(src / "pipe"), to_remote ? remote(out / "p") : local(out / "p"));
    ASSERT_FALSE(pipe.status);
    EXPECT_EQ(pipe.status.error().text(), "не обычный файл " + (src / "pipe").string());
    auto link = peers_->copy(local(src / "link"), to_remote ? remote(out / "l") : local(out / "l"));
    ASSERT_FALSE(link.status);
    EXPECT_EQ(link.status.error().text(), "это каталог");
  }
  EXPECT_TRUE(fs::is_empty(out));
}

// Files of a tree go several at once, each read up to the size the plan saw: a file that
// has grown or shrunk since is still copied as it is when read.
TEST_F(Transfers, FilesChangedSincePlanningAreCopiedAsTheyAreNow) {
  const auto src = folder("changing");
  fs::create_directories(src / "t" / "sub");
  std::ofstream(src / "t" / "a") << "a";
  random_file(src / "t" / "grows", 4096);
  random_file(src / "t" / "shrinks", kMiB);
  random_file(src / "t" / "sub" / "same", 300 * 1024);
  own(src);
  for (int to_session : {-1, 1}) {
    SCOPED_TRACE(to_session < 0 ? "remote to local" : "remote to remote");
    const auto out = folder("changed");
    bool changed = false;
    auto r = peers_->copy(remote(src / "t"), to_session < 0 ? local(out / "t") : remote(out / "t", to_session), nullptr,
                          [&](const Event&) {
                            // Before any file is opened: the first event comes as the first file starts.
                            if (std::exchange(changed, true)) return;
                            random_file(src / "t" / "grows", 3 * kMiB + 5);
                            std::ofstream(src / "t" / "shrinks", std::ios::trunc) << "now short";
                          });
    ASSERT_TRUE(r.status) << r.status.error().text();
    for (const char* f : {"a", "grows", "shrinks", "sub/same"})
      EXPECT_EQ(sha256(out / "t" / f), sha256(src / "t" / f)) << f;
    EXPECT_EQ(names_in(out / "t"), (std::vector<std::string>{"a", "grows", "shrinks", "sub"}));
    // Put back for the next case.
    random_file(src / "t" / "grows", 4096);
    random_file(src / "t" / "shrinks", kMiB);
    own(src);
  }
}

// The first file that fails ends the tree; the files under way with it are let go, and
// no temporary is left behind in either direction.
TEST_F(Transfers, AFileThatFailsAmongManyEndsTheTreeWithoutLeftovers) {
  const auto src = folder("many");
  fs::create_directories(src / "t" / "d");
  for (int i = 0; i < 60; ++i) random_file(src / "t" / "d" / fmt::format("f{:02}", i), 20'000);
  ASSERT_EQ(::mkfifo((src / "t" / "d" / "m-pipe").c_str(), 0644), 0);
  own(src);
  // The server's account may not read this one; this machine may.
  const auto hidden = src / "t" / "d" / "m-hidden";
  random_file(hidden, 1000);
  ::chmod(hidden.c_str(), 0600);
  auto leftovers = [](const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().filename().string().starts_with(".")) out.push_back(e.path().string());
    return out;
  };
  {
    SCOPED_TRACE("local to remote");
    const auto out = folder("many-up");
    auto r = peers_->copy(local(src / "t"), remote(out / "t"));
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().text(), "не обычный файл " + (src / "t" / "d" / "m-pipe").string());
    EXPECT_EQ(leftovers(out), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("remote to local");
    fs::remove(src / "t" / "d" / "m-pipe");
    const auto out = folder("many-down");
    auto r = peers_->copy(remote(src / "t"), local(out / "t"));
    ASSERT_FALSE(r.status);
    EXPECT_TRUE(r.status.error().text().starts_with("не открывается на чтение " + hidden.string() + ": "))
        << r.status.error().text();
    EXPECT_EQ(leftovers(out), std::vector<std::string>{});
  }
}

TEST_F(Transfers, CopiesGiveBackTheirDescriptorsAndThreads) {
  const auto src = folder("res");
  random_file(src / "f", 2 * kMiB);
  own(src);
  const auto out = folder("res-out");
  auto round = [&] {
    for (auto [from, to] : {std::pair{local(src / "f"), remote(out / "up")}, std::pair{remote(src / "f"), local(out / "down")},
                            std::pair{remote(src / "f"), remote(out / "across", 1)}}) {
      auto r = peers_->copy(from, to);
      ASSERT_TRUE(r.status) << r.status.error().text();
    }
  };
  round();
  const auto fds = fixtures::open_descriptors();
  const auto threads = fixtures::live_threads();
  round();
  auto failed = peers_->copy(remote(src / "missing"), local(out / "x"));
  EXPECT_FALSE(failed.status);
  EXPECT_EQ(fixtures::open_descriptors(), fds);
  EXPECT_EQ(fixtures::live_threads(), threads);
}

// ---- a server that lies -----------------------------------------------------------------

class LyingServer : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORL_REQUIRE_TEST_USER();
    const char* source = std::getenv("QUORL_SOURCE_DIR");
    if (source == nullptr) GTEST_SKIP() << "QUORL_SOURCE_DIR is not set (ctest sets it)";
    ::chmod(peers_.root.path().c_str(), 0755);
    fixtures::SshdOptions options;
    options.extra_config = {"ForceCommand /usr/bin/python3 " +
                            (fs::path(source) / "tests/files/hostile_sftp_server.py").string() + " " + gate().string()};
    auto sshd = fixtures::Sshd::start(options);
    ASSERT_TRUE(sshd) << sshd.error().text();
    peers_.sshd = std::move(*sshd);
    auto client = peers_.connect(peers_.sshd->port());
    ASSERT_TRUE(client) << client.error().text();
    auto s = peers_.open(*client);
    ASSERT_TRUE(s) << s.error().text();
    session_ = *s;
  }
  // The server reads the files of /slow only once this exists.
  fs::path gate() const { return peers_.root.path() / "gate"; }

  Peers peers_;
  std::shared_ptr<ssh::SftpEndpoint> session_;
};

TEST_F(LyingServer, NamesThatWouldLeadOutOfTheDestinationAreRefused) {
  const auto out = peers_.root.path() / "out" / "deeper";
  fs::create_directories(out);
  struct Case {
    const char* folder;
    std::string shown;
  };
  const std::vector<Case> cases = {{"/slash", "«../../outside»"},
                                   {"/empty", "«»"},
                                   {"/nul", "«a\\x00b»"},
                                   {"/deep", "«sub/../../../outside»"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto r = peers_.copy(End{session_, c.folder}, End{nullptr, (out / "copy").string()});
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().text(), fmt::format("недопустимое имя {} в каталоге {}", c.shown, c.folder));
  }
  // Nothing was written anywhere: not even the harmless file beside the bad name.
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_EQ(names_in(peers_.root.path() / "out"), std::vector<std::string>{"deeper"});
}

// A download into `copy/` whose folder `copy/sub` (made by the copy, or there before) is
// swapped for a link to another folder once the copy has made its folders and before a
// file is written: the files are refused, and nothing lands where the link leads.
TEST_F(LyingServer, AFolderSwappedForALinkDuringTheCopyIsRefused) {
  for (bool there_before : {false, true}) {
    SCOPED_TRACE(there_before ? "the folder was there before" : "the copy made the folder");
    fs::remove(gate());
    const auto out = peers_.root.path() / fmt::format("swapped-{}", there_before);
    const auto outside = peers_.root.path() / fmt::format("outside-{}", there_before);
    fs::create_directories(outside);
    if (there_before) fs::create_directories(out / "copy" / "sub");
    Env env;
    env.blocking = inline_blocking();
    bool swapped = false;
    env.progress = [&](Event) {
      // On the copy's strand, after its folders are made; the server holds every read.
      if (std::exchange(swapped, true)) return;
      fs::remove(out / "copy" / "sub");
      fs::create_directory_symlink(outside, out / "copy" / "sub");
      std::ofstream(gate()).flush();
    };
    End from{session_, "/slow"};
    End to{nullptr, (out / "copy").string()};
    std::string id = "t-4";
    auto r = peers_.io.run(transfer::copy(std::move(from), std::move(to), std::move(id), env));
    ASSERT_TRUE(swapped);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "не создаётся каталог " + (out / "copy" / "sub").string() + ": " + kFolderIsLink);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_symlink(out / "copy" / "sub"));
  }
}

TEST_F(LyingServer, ACancelEndsAReadTheServerNeverAnswers) {
  const auto out = peers_.root.path() / "stalled";
  fs::create_directories(out);
  auto cancel = std::make_shared<Cancel>();
  Env env;
  env.blocking = inline_blocking();
  env.cancel = cancel;
  End from{session_, "/stall"};
  End to{nullptr, (out / "f").string()};
  std::string id = "t-2";
  auto running = boost::asio::co_spawn(peers_.io.io(), transfer::copy(std::move(from), std::move(to), std::move(id), env),
                                       boost::asio::use_future);
  ASSERT_EQ(running.wait_for(500ms), std::future_status::timeout);  // waiting on the server
  const auto asked = std::chrono::steady_clock::now();
  cancel->cancel();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  // Far sooner than any time limit of the read (a loaded machine still gets this done).
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
  auto r = running.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "передача отменена");
  EXPECT_TRUE(fs::is_empty(out));
}

// The peak of this process's resident memory since the last reset, in bytes.
std::uint64_t peak_rss() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A folder that holds itself at every depth, and one whose listing never ends: each plan
// stops at its bound with its text, before any byte is written, in bounded memory.
TEST_F(LyingServer, APlanThatWouldNotEndStopsAtItsBound) {
  const auto out = peers_.root.path() / "bounded";
  fs::create_directories(out);
  struct Case {
    const char* what;
    std::string from;
    PlanLimits limits;
    std::string error;
  };
  PlanLimits short_paths;
  short_paths.depth = 100000;
  short_paths.path_bytes = 100;
  PlanLimits few_names;
  few_names.names_bytes = 1024 * 1024;
  const std::string deep = "/loop" + [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "/loop";  // 21 parts: 105 bytes
    return s;
  }();
  const std::vector<Case> cases = {
      {"a loop, by depth", "/loop", {}, "в /loop вложенность каталогов больше 256 — столько за одну передачу не копируется"},
      {"a loop, by path length", "/loop", short_paths, "путь " + deep + " длиннее 100 байт"},
      {"an endless listing, by entries", "/endless", {},
       "в /endless больше 1000000 файлов и каталогов — столько за одну передачу не копируется"},
      {"an endless listing, by the bytes of its names", "/endless", few_names,
       "в /endless имена файлов занимают больше 1 МБ — столько за одну передачу не копируется"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // "5" resets the peak: what is measured is this plan's alone.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto before = peak_rss();
    Env env;
    env.blocking = inline_blocking();
    env.limits = c.limits;
    End from{session_, c.from};
    End to{nullptr, (out / "copy").string()};
    std::string id = "t-3";
    auto r = peers_.io.run(transfer::copy(std::move(from), std::move(to), std::move(id), env));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_LT(peak_rss() - before, 512 * kMiB);
    EXPECT_TRUE(fs::is_empty(out));
  }
}

}  // namespace
}  // namespace quorl::files::transfer
