// Saves and transfers onto the files people keep on servers change their content and
// nothing else: owner, group, mode and link count stay, links stay links, and nothing is
// written through a folder link outside a transfer's destination. Our own temporaries
// left by a crash go when their folder is next written, and are never copied.
//
// The writer is never root: the local disk is written by a thread acting as the test
// account (its own credentials, set with the raw system calls that change one thread
// only), and the same disk over SFTP through a loopback sshd logged in as that account.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files/local.hpp"
#include "files/remote.hpp"
#include "files/transfer.hpp"
#include "fixtures/process.hpp"
#include "ssh/sftp.hpp"
#include "ssh/ssh_test_support.hpp"

namespace quorl::files {
namespace {

namespace fs = std::filesystem;
using quorl::testing::IoThread;
using quorl::testing::MemoryTrust;

uid_t user_uid() { return ::getpwnam(fixtures::kTestUser)->pw_uid; }
gid_t user_gid() { return ::getpwnam(fixtures::kTestUser)->pw_gid; }
// Another account and a group the test account is not in, as a web server's would be.
uid_t other_uid() { return ::getpwnam("www-data")->pw_uid; }
gid_t other_gid() { return ::getgrnam("www-data")->gr_gid; }

// Runs `work` on a thread of its own that is the test account, and waits for it.
void as_user(const std::function<void()>& work) {
  std::thread t([&] {
    const gid_t g = user_gid();
    const uid_t u = user_uid();
    if (::syscall(SYS_setgroups, 1, &g) != 0 || ::syscall(SYS_setresgid, g, g, g) != 0 ||
        ::syscall(SYS_setresuid, u, u, u) != 0) {
      ADD_FAILURE() << "the thread could not become the test account";
      return;
    }
    work();
  });
  t.join();
}

transfer::Blocking user_blocking() {
  return [](std::function<void()> work) -> boost::asio::awaitable<void> {
    as_user(work);
    co_return;
  };
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void put(const fs::path& p, std::string_view text, uid_t uid, gid_t gid, mode_t mode) {
  std::ofstream(p, std::ios::binary) << text;
  ASSERT_EQ(::chown(p.c_str(), uid, gid), 0) << p;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

void folder(const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
  fs::create_directories(p);
  ASSERT_EQ(::chown(p.c_str(), uid, gid), 0) << p;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// What a write must keep of a path: its own kind, and the owner, group, mode and link
// count of the file it leads to.
struct Kept {
  bool link;
  uid_t uid;
  gid_t gid;
  mode_t mode;
  nlink_t links;
  friend bool operator==(const Kept&, const Kept&) = default;
};
std::ostream& operator<<(std::ostream& o, const Kept& k) {
  return o << fmt::format("{{link {} uid {} gid {} mode {:o} links {}}}", k.link, k.uid, k.gid, k.mode, k.links);
}
Kept kept(const fs::path& p) {
  struct stat l {}, st {};
  EXPECT_EQ(::lstat(p.c_str(), &l), 0) << p;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return Kept{S_ISLNK(l.st_mode), st.st_uid, st.st_gid, st.st_mode & 07777, st.st_nlink};
}

class Keeping : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fixtures::test_user_exists()) return;
    root_ = new fixtures::TempDir("quorl-keeping");
    ::chmod(root_->path().c_str(), 0755);
    auto sshd = fixtures::Sshd::start();
    ASSERT_TRUE(sshd) << sshd.error().text();
    sshd_ = sshd->release();
    io_ = new IoThread();
    trust_ = new MemoryTrust();
    ssh::ConnectOptions opt;
    opt.check_host_key = trust_->check();
    opt.connections = io_->connections();
    auto host = quorl::testing::test_host(sshd_->port(), model::AuthKind::Password, {}, "keeping");
    auto client = io_->run(ssh::connect(host, quorl::testing::password_secrets(), std::nullopt, opt));
    ASSERT_TRUE(client) << client.error().text();
    auto session = io_->run(ssh::sftp::Session::open(*client));
    ASSERT_TRUE(session) << session.error().text();
    session_ = new std::shared_ptr<ssh::SftpEndpoint>(std::make_shared<ssh::SftpEndpoint>(*session));
  }
  static void TearDownTestSuite() {
    delete session_;
    delete io_;
    delete trust_;
    delete sshd_;
    delete root_;
    session_ = nullptr;
  }
  void SetUp() override {
    QUORL_REQUIRE_TEST_USER();
    ASSERT_NE(session_, nullptr);
    ASSERT_NE(::getpwnam("www-data"), nullptr);
  }

  // A fresh folder under the suite's root, made by root.
  fs::path fresh(const std::string& name) {
    auto p = fs::canonical(root_->path()) / fmt::format("{}-{}", name, ++made_);
    fs::create_directory(p);
    ::chmod(p.c_str(), 0755);
    return p;
  }

  Status copy(transfer::End from, transfer::End to) {
    transfer::Env env;
    env.blocking = user_blocking();
    env.progress = [](model::event::TransferProgress) {};
    std::string id = "t";
    return io_->run(transfer::copy(std::move(from), std::move(to), std::move(id), std::move(env)));
  }
  transfer::End here(const fs::path& p) { return transfer::End{nullptr, p.string()}; }
  transfer::End there(const fs::path& p) { return transfer::End{*session_, p.string()}; }

  static inline fixtures::TempDir* root_ = nullptr;
  static inline fixtures::Sshd* sshd_ = nullptr;
  static inline IoThread* io_ = nullptr;
  static inline MemoryTrust* trust_ = nullptr;
  static inline std::shared_ptr<ssh::SftpEndpoint>* session_ = nullptr;
  int made_ = 0;
};

TEST_F(Keeping, ASaveOrACopyOntoAKeptFileChangesItsContentAndNothingElse) {
  const uid_t me = user_uid(), root = 0, other = other_uid();
  const gid_t us = user_gid(), wheel = 0, web = other_gid();
  // Each case builds `dir/f` (and what goes with it) as root; `f` is what is written.
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> make;
  };
  const std::vector<Case> cases = {
      {"root's group-writable file in root's folder",
       [&](const fs::path& d) { put(d / "f", "old", root, us, 0664); }},
      {"root:www-data, writable by all, in the user's folder",
       [&](const fs::path& d) {
         folder(d, me, us, 0755);
         put(d / "f", "old", root, web, 0666);
       }},
      {"the user's file in a group the user is not in",
       [&](const fs::path& d) {
         folder(d, me, us, 0755);
         put(d / "f", "old", me, web, 0664);
       }},
      {"the user's own file",
       [&](const fs::path& d) {
         folder(d, me, us, 0755);
         put(d / "f", "old", me, us, 0640);
       }},
      {"the user's own set-user-id program",
       [&](const fs::path& d) {
         folder(d, me, us, 0755);
         put(d / "f", "old", me, us, 04755);
       }},
      {"the user's own set-id program with a second name",
       [&](const fs::path& d) {
         folder(d, me, us, 0755);
         put(d / "f", "old", me, us, 06755);
         fs::create_hard_link(d / "f", d / "other");
       }},
      {"a hard-linked file",
       [&](const fs::path& d) {
         folder(d, me, us, 0755);
         put(d / "f", "old", me, us, 0644);
         fs::create_hard_link(d / "f", d / "other");
       }},
      {"a link to a file",
       [&](const fs::path& d) {
         folder(d, me, us, 0755);
         put(d / "real", "old", me, us, 0600);
         fs::create_symlink("real", d / "f");
         ASSERT_EQ(::lchown((d / "f").c_str(), me, us), 0);
       }},
      {"a link to root's group-writable file",
       [&](const fs::path& d) {
         folder(d / "etc", root, wheel, 0755);
         put(d / "etc" / "real", "old", root, us, 0664);
         fs::create_symlink(d / "etc" / "real", d / "f");
       }},
      {"another user's writable file in a sticky folder",
       [&](const fs::path& d) {
         folder(d, root, wheel, 01777);
         put(d / "f", "old", other, web, 0666);
       }},
  };
  const auto src = fresh("src");
  folder(src, me, us, 0755);
  put(src / "new", "the new text", me, us, 0600);

  struct Way {
    const char* what;
    std::function<Status(const fs::path&)> write;
  };
  const std::vector<Way> ways = {
      {"local save",
       [&](const fs::path& p) {
         Status r;
         as_user([&] { r = local::write_file(p.string(), "the new text"); });
         return r;
       }},
      {"sftp save", [&](const fs::path& p) { return io_->run(remote::write_file((*session_)->shared_session(), p.string(), "the new text")); }},
      {"copy onto this disk", [&](const fs::path& p) { return copy(here(src / "new"), here(p)); }},
      {"copy over sftp", [&](const fs::path& p) { return copy(here(src / "new"), there(p)); }},
      {"copy down from sftp", [&](const fs::path& p) { return copy(there(src / "new"), here(p)); }},
  };
  for (const auto& way : ways) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", way.what, c.what));
      const auto dir = fresh("case");
      c.make(dir);
      const auto before = kept(dir / "f");
      const auto names = names_in(dir);
      auto r = way.write(dir / "f");
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(slurp(dir / "f"), "the new text");
      EXPECT_EQ(kept(dir / "f"), before);
      EXPECT_EQ(names_in(dir), names);  // no temporary left, no link replaced
      if (fs::exists(dir / "other")) {
        EXPECT_EQ(slurp(dir / "other"), "the new text");
      }
    }
  }
}

// Another account watching the folder of a private file opens every entry made in it the
// moment it appears, keeps what opens, and reads it all once the saves are done: a
// temporary that was readable even for an instant would show the new text.
class Watcher {
 public:
  explicit Watcher(const fs::path& dir) : thread_([this, dir] { run(dir); }) {
    std::unique_lock lock(mu_);
    ready_cv_.wait(lock, [this] { return ready_; });
  }
  ~Watcher() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // What the opened entries held; and how many entries were made while it watched.
  std::vector<std::string> read;
  int made = 0;

 private:
  void run(const fs::path& dir) {
    const gid_t g = other_gid();
    const uid_t u = other_uid();
    int in = -1;
    if (::syscall(SYS_setgroups, 1, &g) == 0 && ::syscall(SYS_setresgid, g, g, g) == 0 &&
        ::syscall(SYS_setresuid, u, u, u) == 0) {
      in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (in >= 0 && ::inotify_add_watch(in, dir.c_str(), IN_CREATE) < 0) in = -1;
    }
    if (in < 0) ADD_FAILURE() << "the watcher could not watch " << dir;
    {
      std::lock_guard lock(mu_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    std::vector<int> opened;
    alignas(inotify_event) char buf[64 * 1024];
    while (in >= 0 && !stop_) {
      pollfd p{in, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      auto n = ::read(in, buf, sizeof buf);
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->len == 0) continue;
        ++made;
        int fd = ::open((dir / e->name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) opened.push_back(fd);
      }
    }
    for (int fd : opened) {
      char text[256];
      auto got = ::pread(fd, text, sizeof text, 0);
      if (got > 0) read.emplace_back(text, static_cast<std::size_t>(got));
      ::close(fd);
    }
    if (in >= 0) ::close(in);
  }

  std::mutex mu_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(Keeping, NobodyElseReadsWhatASaveWritesBeforeItIsInPlace) {
  const uid_t me = user_uid();
  const gid_t us = user_gid();
  constexpr int kSaves = 100;
  const auto src = fresh("secrets");
  folder(src, me, us, 0755);
  put(src / "new", "TOPSECRET-2", me, us, 0600);
  struct Way {
    const char* what;
    std::function<Status(const fs::path&)> write;
  };
  const std::vector<Way> ways = {
      {"local save",
       [&](const fs::path& p) {
         Status r;
         as_user([&] { r = local::write_file(p.string(), "TOPSECRET-2"); });
         return r;
       }},
      {"copy onto this disk", [&](const fs::path& p) { return copy(here(src / "new"), here(p)); }},
      {"copy down from sftp", [&](const fs::path& p) { return copy(there(src / "new"), here(p)); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    const auto dir = fresh("watched");
    folder(dir, me, us, 0755);
    put(dir / ".secret", "TOPSECRET-1", me, us, 0600);
    Watcher watcher(dir);
    for (int i = 0; i < kSaves; ++i) {
      auto r = way.write(dir / ".secret");
      ASSERT_TRUE(r) << r.error().text();
    }
    watcher.stop();
    EXPECT_GE(watcher.made, kSaves);  // it saw every temporary come
    EXPECT_EQ(watcher.read.size(), 0u) << "of " << kSaves << " saves, read: " << watcher.read.front();
    EXPECT_EQ(kept(dir / ".secret"), (Kept{false, me, us, 0600, 1}));
    EXPECT_EQ(slurp(dir / ".secret"), "TOPSECRET-2");
  }
}

// A file of a copied tree is written at its own name: a link found there is replaced, and
// the file it led to is left as it was (a file copied alone still writes the link's end).
TEST_F(Keeping, ATreeCopiedOntoAFileLinkReplacesTheLink) {
  const uid_t me = user_uid();
  const gid_t us = user_gid();
  const auto src = fresh("linked-tree");
  folder(src / "t", me, us, 0755);
  put(src / "t" / "f", "the new text", me, us, 0644);
  struct Case {
    const char* what;
    bool from_remote, to_remote;
  };
  for (const auto& c : std::vector<Case>{{"here to here", false, false}, {"download", true, false}, {"upload", false, true}}) {
    SCOPED_TRACE(c.what);
    const auto out = fresh("link-dest");
    folder(out / "t", me, us, 0755);
    put(out / "target", "the target's own text", me, us, 0644);
    fs::create_symlink(out / "target", out / "t" / "f");
    ASSERT_EQ(::lchown((out / "t" / "f").c_str(), me, us), 0);
    auto r = copy(c.from_remote ? there(src / "t") : here(src / "t"), c.to_remote ? there(out / "t") : here(out / "t"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(fs::is_symlink(out / "t" / "f"));
    EXPECT_EQ(slurp(out / "t" / "f"), "the new text");
    EXPECT_EQ(slurp(out / "target"), "the target's own text");
    EXPECT_EQ(names_in(out / "t"), std::vector<std::string>{"f"});
  }
}

// A write that fails after its file was opened says what it left: a file written in place
// has lost its old content, one written through a temporary is as it was.
TEST_F(Keeping, AFailedSaveSaysWhatItLeftOfTheOldFile) {
  const auto dir = fresh("too-big");
  const std::string big(256 * 1024, 'x');
  put(dir / "whole", "old", 0, 0, 0644);
  put(dir / "in-place", "old", 0, 0, 0644);
  fs::create_hard_link(dir / "in-place", dir / "second-name");
  // Files of this process may not grow past 64 KiB for a moment: the write fails with EFBIG.
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = was;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto whole = local::write_file((dir / "whole").string(), big);
  auto in_place = local::write_file((dir / "in-place").string(), big);
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().text(), "не записывается " + (dir / "whole").string() + ": файл не изменён: файл слишком велик");
  EXPECT_EQ(slurp(dir / "whole"), "old");
  ASSERT_FALSE(in_place);
  EXPECT_EQ(in_place.error().text(), "не записывается " + (dir / "in-place").string() +
                                         ": файл записан не полностью — прежнее содержимое потеряно: файл слишком велик");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"in-place", "second-name", "whole"}));
}

// Downloads, uploads and copies here of a tree whose destination holds `sub -> elsewhere`:
// refused before a byte goes through the link. The destination itself may be a link.
TEST_F(Keeping, AFolderLinkInsideTheDestinationIsRefused) {
  const uid_t me = user_uid();
  const gid_t us = user_gid();
  const auto src = fresh("tree");
  folder(src / "a" / "sub", me, us, 0755);
  folder(src / "a", me, us, 0755);
  put(src / "a" / "top", "top", me, us, 0644);
  put(src / "a" / "sub" / "f", "below", me, us, 0644);
  struct Case {
    const char* what;
    bool from_remote, to_remote;
  };
  for (const auto& c : std::vector<Case>{{"here to here", false, false}, {"upload", false, true}, {"download", true, false}}) {
    SCOPED_TRACE(c.what);
    const auto out = fresh("dest");
    folder(out / "a", me, us, 0755);
    folder(out / "elsewhere", me, us, 0755);
    fs::create_directory_symlink(out / "elsewhere", out / "a" / "sub");
    ASSERT_EQ(::lchown((out / "a" / "sub").c_str(), me, us), 0);
    auto from = c.from_remote ? there(src / "a") : here(src / "a");
    auto r = copy(from, c.to_remote ? there(out / "a") : here(out / "a"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "не создаётся каталог " + (out / "a" / "sub").string() + ": " + transfer::kFolderIsLink);
    EXPECT_TRUE(fs::is_empty(out / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(out / "a" / "sub"));

    // The destination the person chose is followed when it is a link.
    folder(out / "real", me, us, 0755);
    fs::create_directory_symlink(out / "real", out / "chosen");
    auto through = copy(from, c.to_remote ? there(out / "chosen") : here(out / "chosen"));
    ASSERT_TRUE(through) << through.error().text();
    EXPECT_EQ(slurp(out / "real" / "sub" / "f"), "below");
    EXPECT_TRUE(fs::is_symlink(out / "chosen"));
  }
}

// Written in place, a destination that is the source under another name (a hard link)
// must not be emptied before it is read: here the copy is refused, over SFTP (where no
// name tells) each byte goes back where it was read from.
TEST_F(Keeping, ACopyOntoItsOwnSourceUnderAnotherNameLosesNothing) {
  // a/f and b/f are one file; b is a copy of a made before.
  const auto dir = fresh("self");
  std::string bytes(3 * 1024 * 1024 + 11, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  put(dir / "a" / "f", bytes, 0, user_gid(), 0664);
  fs::create_hard_link(dir / "a" / "f", dir / "b" / "f");
  auto here_copy = copy(here(dir / "a"), here(dir / "b"));
  ASSERT_FALSE(here_copy);
  EXPECT_EQ(here_copy.error().text(), "нельзя копировать " + (dir / "a" / "f").string() + " в самого себя");
  EXPECT_EQ(slurp(dir / "b" / "f"), bytes);
  auto over_sftp = copy(there(dir / "a"), there(dir / "b"));
  ASSERT_TRUE(over_sftp) << over_sftp.error().text();
  EXPECT_EQ(slurp(dir / "b" / "f"), bytes);
  EXPECT_EQ(kept(dir / "b" / "f"), (Kept{false, 0, user_gid(), 0664, 2}));
}

TEST_F(Keeping, OurStaleTemporariesGoWhenTheFolderIsNextWrittenAndAreNeverCopied) {
  const uid_t me = user_uid();
  const gid_t us = user_gid();
  const std::string stale = ".f.quorl-0123456789ab.tmp";
  const std::string young = ".f.quorl-abcdefabcdef.tmp";
  struct Way {
    const char* what;
    std::function<Status(const fs::path&)> write;
  };
  const std::vector<Way> ways = {
      {"local save",
       [&](const fs::path& p) {
         Status r;
         as_user([&] { r = local::write_file(p.string(), "new"); });
         return r;
       }},
      {"sftp save", [&](const fs::path& p) { return io_->run(remote::write_file((*session_)->shared_session(), p.string(), "new")); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.what);
    const auto dir = fresh("temps");
    folder(dir, me, us, 0755);
    put(dir / "f", "old", me, us, 0644);
    put(dir / stale, "left by a crash", me, us, 0600);
    put(dir / young, "being written by someone", me, us, 0600);
    // Two hours old: past any clock skew and any pause of a live writer.
    struct timeval old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimes((dir / stale).c_str(), old), 0);
    auto r = way.write(dir / "f");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(slurp(dir / "f"), "new");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{young, "f"}));
  }

  // A tree holding a temporary of ours: the temporary is no file of the person's.
  const auto src = fresh("tree");
  folder(src, me, us, 0755);
  put(src / "x", "x", me, us, 0644);
  put(src / young, "half a file", me, us, 0600);
  for (bool from_remote : {false, true}) {
    SCOPED_TRACE(from_remote ? "from sftp" : "from here");
    const auto out = fresh("copied");
    folder(out, me, us, 0755);
    auto r = copy(from_remote ? there(src) : here(src), here(out / "t"));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(names_in(out / "t"), std::vector<std::string>{"x"});
  }
}

}  // namespace
}  // namespace quorl::files
