// The file operations of both panes against real file systems: the local disk, and the
// same disk over SFTP through a loopback sshd (logged in as the test account). One table
// of behaviours runs against both sides; where the two differ by design, the case says so.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "files/local.hpp"
#include "files/remote.hpp"
#include "ssh/exec.hpp"
#include "ssh/sftp.hpp"
#include "ssh/ssh_test_support.hpp"

namespace quorl::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::FileKind;
using quorl::testing::IoThread;
using quorl::testing::MemoryTrust;

constexpr std::uint64_t kMiB = 1024 * 1024;

// ---- the two sides behind one face ----------------------------------------------------

class Side {
 public:
  // The tests hold a side as unique_ptr<Side> and destroy it through that pointer, so the
  // destructor must be virtual.
  virtual ~Side() = default;
  virtual Result<model::Listing> list(const std::string& p) = 0;
  virtual Result<std::string> read_text(const std::string& p) = 0;
  virtual Result<std::string> read_image(const std::string& p) = 0;
  virtual Status write_file(const std::string& p, const std::string& text) = 0;
  virtual Status mkdir(const std::string& p) = 0;
  virtual Status touch(const std::string& p) = 0;
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  virtual Status remove(const std::string& p, bool recursive) = 0;
};

// Each call goes straight to the local functions and runs on the test's own thread, with the
// rights of the test process rather than those of the test account.
class LocalSide : public Side {
 public:
  Result<model::Listing> list(const std::string& p) override { return local::list(p); }
  Result<std::string> read_text(const std::string& p) override { return local::read_text(p); }
  Result<std::string> read_image(const std::string& p) override { return local::read_image(p); }
  Status write_file(const std::string& p, const std::string& text) override { return local::write_file(p, text); }
  Status mkdir(const std::string& p) override { return local::mkdir(p); }
  Status touch(const std::string& p) override { return local::touch(p); }
  Status rename(const std::string& from, const std::string& to) override { return local::rename(from, to); }
  Status remove(const std::string& p, bool recursive) override { return local::remove(p, recursive); }
};

// This process may write files of at most `limit` bytes while a write runs (the write then
// fails with EFBIG halfway, as on a full disk).
class SizeLimitedLocalSide : public LocalSide {
 public:
  explicit SizeLimitedLocalSide(rlim_t limit) : limit_(limit) {}
  Status write_file(const std::string& p, const std::string& text) override {
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // With the default action SIGXFSZ would end the whole test program at the limit. Ignored, it
    // lets the write call return EFBIG, which write_file can report.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit goes down. The hard limit keeps its old value, so a process without
    // privileges can still raise the soft one again afterwards.
    rlimit small{limit_, old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is held back until limit and handler are restored. The limit goes first, so there
    // is no moment when it is small and the signal can kill.
    auto r = local::write_file(p, text);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    return r;
  }

 private:
  rlim_t limit_;
};

// Turns the remote operations into blocking calls: each one is handed to the IoThread and run()
// gives back its result, so a test reads the same for both sides.
class RemoteSide : public Side {
 public:
  RemoteSide(IoThread& io, ssh::sftp::SessionPtr session) : io_(io), s_(std::move(session)) {}
  Result<model::Listing> list(const std::string& p) override { return io_.run(remote::list(s_, p)); }
  Result<std::string> read_text(const std::string& p) override { return io_.run(remote::read_text(s_, p)); }
  Result<std::string> read_image(const std::string& p) override { return io_.run(remote::read_image(s_, p)); }
  Status write_file(const std::string& p, const std::string& text) override {
    return io_.run(remote::write_file(s_, p, text));
  }
  Status mkdir(const std::string& p) override { return io_.run(remote::mkdir(s_, p)); }
  Status touch(const std::string& p) override { return io_.run(remote::touch(s_, p)); }
  Status rename(const std::string& from, const std::string& to) override {
    return io_.run(remote::rename(s_, from, to));
  }
  Status remove(const std::string& p, bool recursive) override { return io_.run(remote::remove(s_, p, recursive)); }
  const ssh::sftp::SessionPtr& session() const { return s_; }

 private:
  // Held by reference, so the IoThread must outlive this object. The tests pass the one in Peers,
  // which lives until the environment is torn down.
  IoThread& io_;
  ssh::sftp::SessionPtr s_;
};

// ---- preparing trees as the test account --------------------------------------------

uid_t test_uid() { return ::getpwnam(fixtures::kTestUser)->pw_uid; }
// Like test_uid, this needs the account to exist, because getpwnam gives null for an unknown name.
// The fixture asks for the account before its own call to own().
gid_t test_gid() { return ::getpwnam(fixtures::kTestUser)->pw_gid; }

// Everything under `p` belongs to the test account, so the SFTP side may change it.
void own(const fs::path& p) {
  // lchown changes a link itself and not what it points to, so dangling links work too. A failed
  // ASSERT here leaves only this helper; the calling test is marked as failed but goes on.
  ASSERT_EQ(::lchown(p.c_str(), test_uid(), test_gid()), 0) << p;
  // symlink_status does not follow links, so a link to a folder is not walked into. The recursive
  // iterator does not enter linked folders either, which keeps the change inside the tree.
  if (fs::is_directory(fs::symlink_status(p))) {
    for (auto& e : fs::recursive_directory_iterator(p)) {
      ASSERT_EQ(::lchown(e.path().c_str(), test_uid(), test_gid()), 0);
    }
  }
}

// The temporary stream is closed at the end of its statement, so the text is on file before the
// mode changes. The explicit chmod makes the mode exact whatever the umask is; 0640 stays 0640.
void put(const fs::path& p, std::string_view text, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

// Reads the raw bytes. A file that cannot be opened comes back as an empty string, so comparing
// with a non-empty text still fails when the file is missing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file of `size` zero bytes that takes no room (sparse).
void sparse(const fs::path& p, std::uint64_t size) {
  // resize_file needs a file that exists, so an empty one is made first. The bytes added by
  // growing it read back as zeros.
  std::ofstream(p, std::ios::binary).flush();
  fs::resize_file(p, size);
}

// bind() is what creates the socket's entry in the folder, and closing the descriptor leaves that
// entry there. The path has to fit into sun_path, which is a small fixed array.
void make_socket(const fs::path& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
  ::close(fd);
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory iterator gives names in no particular order, so they are sorted to compare with a
  // fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- the suite ----------------------------------------------------------------------

struct Peers {
  // Members are destroyed in reverse order, and the order here relies on it: the sessions go
  // first, while the IoThread still exists, then the servers stop, and the directory they worked
  // in goes last.
  fixtures::TempDir root{"quorl-files"};
  std::unique_ptr<fixtures::Sshd> sshd;
  std::unique_ptr<fixtures::Sshd> limited;  // its sessions may write files of 1 MiB at most
  IoThread io;
  MemoryTrust trust;
  ssh::sftp::SessionPtr session;
  ssh::sftp::SessionPtr limited_session;
  // Counts the case directories made so far, for both parameters together, so that no two tests
  // share one: the first test gets a name ending in -1, the next one in -2.
  int made = 0;

  Result<ssh::sftp::SessionPtr> open(int port) {
    ssh::ConnectOptions opt;
    opt.check_host_key = trust.check();
    opt.connections = io.connections();
    auto host = quorl::testing::test_host(port, model::AuthKind::Password, {}, fmt::format("host-{}", port));
    auto client = io.run(ssh::connect(host, quorl::testing::password_secrets(), std::nullopt, opt));
    // A failed connection is handed on as the error of open(), so the caller checks one result for
    // both steps, connecting and starting the SFTP session.
    if (!client) return fail(client.error());
    return io.run(ssh::sftp::Session::open(*client));
  }
};

// Set by PeersEnvironment before the first test and null again after the last. It also stays null
// when the test account does not exist.
Peers* peers = nullptr;

// One pair of servers and sessions for the whole program.
class PeersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!fixtures::test_user_exists()) return;
    // The directory is opened to 0755 because the test account has to pass through it to reach the
    // case directories below.
    peers = new Peers();
    ::chmod(peers->root.path().c_str(), 0755);
    auto sshd = fixtures::Sshd::start();
    // A failed ASSERT returns from SetUp with peers set but its sessions still null. That is why
    // Sides::SetUp checks the session as well as the pointer.
    ASSERT_TRUE(sshd) << sshd.error().text();
    peers->sshd = std::move(*sshd);
    // Limits on file size are inherited: the server started now, and every session it
    // runs, cannot write more than 1 MiB into one file (its sftp process is stopped by
    // SIGXFSZ when it tries, which drops the connection in the middle of a write).
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small{kMiB, old.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The old limit is put back before the result is looked at. ASSERT_TRUE returns at once on
    // failure, and the small limit would otherwise stay on this process for all later tests.
    auto limited = fixtures::Sshd::start();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(limited) << limited.error().text();
    peers->limited = std::move(*limited);
    auto session = peers->open(peers->sshd->port());
    ASSERT_TRUE(session) << session.error().text();
    peers->session = *session;
    auto limited_session = peers->open(peers->limited->port());
    ASSERT_TRUE(limited_session) << limited_session.error().text();
    peers->limited_session = *limited_session;
  }
  void TearDown() override {
    delete peers;
    peers = nullptr;
  }
};

// Registered while globals are initialised, so before the tests run. GoogleTest takes ownership of
// the environment and deletes it; the variable exists only to make the call happen.
[[maybe_unused]] auto* const peers_environment = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

// Gives every test a side chosen by the parameter and a fresh directory of its own. Tests prepare
// files directly on the disk, act through side_, and then check the disk directly again.
class Sides : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // This comes first because peers is null without the test account, and the assertion below
    // would then report a failure.
    QUORL_REQUIRE_TEST_USER();
    ASSERT_NE(peers, nullptr);
    ASSERT_NE(peers->session, nullptr);
    remote_ = GetParam() == "sftp";
    if (remote_)
      side_ = std::make_unique<RemoteSide>(peers->io, peers->session);
    else
      side_ = std::make_unique<LocalSide>();
    // Made canonical because the tests compare whole paths, and the server answers with resolved
    // ones. A symlink in the temporary path would make the two spellings differ.
    dir_ = fs::canonical(peers->root.path()) / fmt::format("{}-{}", GetParam(), ++peers->made);
    fs::create_directory(dir_);
    ::chmod(dir_.c_str(), 0755);
    // The SFTP side logs in as the test account and must be able to create, rename and remove
    // entries in this directory.
    own(dir_);
  }

  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  bool remote_ = false;
  std::unique_ptr<Side> side_;
  fs::path dir_;
};

TEST_P(Sides, ListingGivesEveryKindOfEntryInOrder) {
  fs::create_directory(dir_ / "Zeta");
  put(dir_ / "alpha", "abc", 0640);
  fs::create_symlink("Zeta", dir_ / "link-to-dir");
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  make_socket(dir_ / "sock");
  put(dir_ / "bad\xff name", "x");
  own(dir_);

  auto listing = side_->list(dir_.string());
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_EQ(listing->path, dir_.string());
  struct Want {
    std::string name;
    FileKind kind;
  };
  // Folders first; then by lower-cased name; a socket and a pipe are plain entries, and the
  // name that is not UTF-8 shows its stray byte as a private-use character (name_text).
  const std::vector<Want> want = {{"Zeta", FileKind::Dir},        {"alpha", FileKind::File},
                                  {"bad\uF7FF name", FileKind::File}, {"link-to-dir", FileKind::Symlink},
                                  {"pipe", FileKind::File},       {"sock", FileKind::File}};
  // The size is asserted, not just expected, because the loop below and the fixed indexes after it
  // would read past the end of a shorter list.
  ASSERT_EQ(listing->entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(listing->entries[i].name, want[i].name) << i;
    EXPECT_EQ(listing->entries[i].kind, want[i].kind) << want[i].name;
  }
  const auto& alpha = listing->entries[1];
  EXPECT_EQ(alpha.size, 3u);
  ASSERT_TRUE(alpha.mode);
  // The mask drops any file type bits and leaves the permissions plus setuid, setgid and sticky.
  EXPECT_EQ(*alpha.mode & 07777, 0640u);
  EXPECT_TRUE(alpha.modified);
  // A link lists with its own size (the length of what it points to), not its target's.
  EXPECT_EQ(listing->entries[3].size, 4u);
  // The listed name leads back to the file.
  auto odd = side_->read_text(name_bytes(listing->path + "/" + listing->entries[2].name));
  ASSERT_TRUE(odd) << odd.error().text();
  EXPECT_EQ(*odd, "x");

  auto missing = side_->list(at("missing"));
  ASSERT_FALSE(missing);
  // Only the outer message is compared, and the causes just have to be there. This way the test
  // does not depend on how each side words the underlying error.
  EXPECT_EQ(missing.error().message(), "не читается каталог " + at("missing"));
  EXPECT_FALSE(missing.error().causes().empty());
}

TEST_P(Sides, ReadsUpToEachLimitAndRefusesOneByteMore) {
  struct Case {
    ReadFor what;
    std::uint64_t size;
    bool ok;
  };
  // Each limit is tried exactly and one byte above: 4 MiB is 4194304 bytes, so 4194305 is refused
  // for the editor; 20 MiB is 20971520, so 20971521 is refused for the viewer.
  const std::vector<Case> cases = {{ReadFor::Editor, 4 * kMiB, true},
                                   {ReadFor::Editor, 4 * kMiB + 1, false},
                                   {ReadFor::Viewer, 20 * kMiB, true},
                                   {ReadFor::Viewer, 20 * kMiB + 1, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto path = at(fmt::format("sparse-{}", ++n));
    sparse(path, c.size);
    own(path);
    auto r = c.what == ReadFor::Editor ? side_->read_text(path) : side_->read_image(path);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->size(), c.size);
      // No byte other than zero may turn up, so the whole content is checked without building a
      // second 20 MiB string. It also shows that zero bytes alone do not make read_text refuse a
      // file.
      EXPECT_EQ(r->find_first_not_of('\0'), std::string::npos);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), too_big(c.what));
    }
  }
  // In UTF-8 the byte E9 opens a three-byte sequence, and here nothing follows it, so the text is
  // invalid. read_text must refuse it while read_image returns the same four bytes unchanged.
  put(dir_ / "latin1", "caf\xe9");
  own(dir_);
  auto latin = side_->read_text(at("latin1"));
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().text(), "это не текстовый файл");
  auto image = side_->read_image(at("latin1"));
  ASSERT_TRUE(image) << image.error().text();
  EXPECT_EQ(*image, "caf\xe9");
}

TEST_P(Sides, WhatIsNoRegularFileIsRefusedWithoutReadingIt) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0666), 0);
  fs::create_directory(dir_ / "folder");
  own(dir_);
  // /dev/zero never ends and a pipe with no writer never answers: both would hang or fill
  // memory if they were read.
  for (const std::string& path : {std::string("/dev/zero"), at("pipe"), at("folder")}) {
    SCOPED_TRACE(path);
    // Both readers have to make the check themselves, so the three paths give six refusals, all
    // with the same wording for a given path.
    for (auto what : {ReadFor::Editor, ReadFor::Viewer}) {
      auto r = what == ReadFor::Editor ? side_->read_text(path) : side_->read_image(path);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), not_regular(path));
    }
  }
  auto missing = side_->read_text(at("missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "не найдено " + at("missing"));
  // The session is still usable afterwards.
  put(dir_ / "after", "still here");
  own(dir_);
  auto after = side_->read_text(at("after"));
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(*after, "still here");
}

TEST_P(Sides, TouchCreatesOnlyWhereNothingIs) {
  put(dir_ / "kept", "old content");
  // The link's target does not exist, so a plain "does it exist" check that follows links would
  // find nothing, and creating the file through the link would make "nowhere". Touch must count
  // the link itself as something there.
  fs::create_symlink("nowhere", dir_ / "dangling");
  own(dir_);
  for (const char* name : {"kept", "dangling"}) {
    SCOPED_TRACE(name);
    auto r = side_->touch(at(name));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "уже существует");
  }
  EXPECT_EQ(slurp(dir_ / "kept"), "old content");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  ASSERT_TRUE(side_->touch(at("fresh")));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "fresh"));
  EXPECT_EQ(fs::file_size(dir_ / "fresh"), 0u);
}

TEST_P(Sides, WritingReplacesTheTextKeepingModeOwnerAndLinks) {
  put(dir_ / "secret.txt", "old", 0600);
  put(dir_ / "target.txt", "old target", 0640);
  fs::create_symlink("target.txt", dir_ / "via-link");
  own(dir_);

  ASSERT_TRUE(side_->write_file(at("secret.txt"), "new text"));
  EXPECT_EQ(slurp(dir_ / "secret.txt"), "new text");
  struct stat st {};
  ASSERT_EQ(::stat(at("secret.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A save that puts a new file in place of the old one would leave it owned by whoever wrote it,
  // so the owner is checked along with the mode.
  EXPECT_EQ(st.st_uid, test_uid());

  // The link must survive and its target get the text. Renaming a new file over the given path
  // would replace the link itself and leave target.txt with the old text.
  ASSERT_TRUE(side_->write_file(at("via-link"), "through the link"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "via-link"));
  EXPECT_EQ(slurp(dir_ / "target.txt"), "through the link");
  ASSERT_EQ(::stat(at("target.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // An empty text is still a save: the file did not exist and must be there afterwards with size
  // 0.
  ASSERT_TRUE(side_->write_file(at("new.txt"), ""));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "new.txt"));
  EXPECT_EQ(fs::file_size(dir_ / "new.txt"), 0u);

  // 3145745 bytes. The odd 17 at the end keep the size from being a multiple of any larger power
  // of two, so writing in such blocks leaves a short last piece that must not be lost.
  const std::string big(3 * kMiB + 17, 'z');
  ASSERT_TRUE(side_->write_file(at("big.txt"), big));
  EXPECT_EQ(slurp(dir_ / "big.txt"), big);

  // Nothing of the way it was done stays behind.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"big.txt", "new.txt", "secret.txt", "target.txt", "via-link"}));

  auto onto_folder = side_->write_file(dir_.string(), "x");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().text(), not_regular(dir_.string()));
  // The parent folders are missing, and a save does not create them on either side.
  auto no_folder = side_->write_file(at("no/such/file"), "x");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message(), "не записывается " + at("no/such/file"));
}

TEST_P(Sides, ASaveThatFailsHalfwayLeavesTheOldText) {
  put(dir_ / "notes.txt", "the old text", 0644);
  own(dir_);
  std::unique_ptr<Side> limited;
  if (remote_)
    limited = std::make_unique<RemoteSide>(peers->io, peers->limited_session);
  else
    limited = std::make_unique<SizeLimitedLocalSide>(kMiB);
  // 2 MiB against a limit of 1 MiB, so the write starts normally and breaks in the middle. Over
  // SFTP this costs limited_session its server process; no other test uses that session.
  auto r = limited->write_file(at("notes.txt"), std::string(2 * kMiB, 'n'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "не записывается " + at("notes.txt"));
  EXPECT_EQ(slurp(dir_ / "notes.txt"), "the old text");
  if (!remote_) {
    // Locally the half-written file is cleared away. (Over SFTP the server's sftp process
    // died with the write, so nobody is left to remove it.)
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"notes.txt"});
  }
}

TEST_P(Sides, RemovalTakesFilesFoldersAndTreesButNeverWhatLinksPointTo) {
  fs::create_directories(dir_ / "a/b/c");
  put(dir_ / "a/f1", "1");
  put(dir_ / "a/b/f2", "2");
  put(dir_ / "a/b/c/f3", "3");
  fs::create_directories(dir_ / "outside");
  put(dir_ / "outside/keep", "keep");
  // One link lies inside the tree to be removed and another stands on its own. Both lead to
  // "outside", whose file shows whether removal ever went through a link.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "a/b/link");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "top-link");
  put(dir_ / "single", "s");
  own(dir_);

  auto not_empty = side_->remove(at("a"), false);
  ASSERT_FALSE(not_empty);
  // The two sides name the failure differently: the remote one says that it was a folder. The
  // parentheses are needed so that the path is added to whichever text is chosen.
  EXPECT_EQ(not_empty.error().message(), (remote_ ? "не удаляется каталог " : "не удаляется ") + at("a"));
  EXPECT_FALSE(not_empty.error().causes().empty());
  EXPECT_TRUE(fs::exists(dir_ / "a/b/c/f3"));

  ASSERT_TRUE(side_->remove(at("a"), true));
  // exists() on a path follows links and would call a dangling link absent. Asking through
  // symlink_status checks that the entry itself is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "a")));
  EXPECT_EQ(slurp(dir_ / "outside/keep"), "keep");

  // Even with recursive set, a link to a folder is removed as a single entry and its target is
  // left whole.
  ASSERT_TRUE(side_->remove(at("top-link"), true));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "top-link")));
  EXPECT_EQ(slurp(dir_ / "outside/keep"), "keep");

  ASSERT_TRUE(side_->remove(at("single"), false));
  EXPECT_FALSE(fs::exists(dir_ / "single"));

  // The file was removed just above. A recursive removal of nothing is an error here, unlike
  // std::filesystem::remove_all, which simply reports zero entries removed.
  auto missing = side_->remove(at("single"), true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "не найдено " + at("single"));
}

TEST_P(Sides, RenameMovesAndNamesWhatFailed) {
  put(dir_ / "from.txt", "moved");
  own(dir_);
  ASSERT_TRUE(side_->rename(at("from.txt"), at("to.txt")));
  EXPECT_EQ(slurp(dir_ / "to.txt"), "moved");
  EXPECT_FALSE(fs::exists(dir_ / "from.txt"));
  // The source has already moved away, so this second rename fails, and the message names the
  // source and not the new name.
  auto r = side_->rename(at("from.txt"), at("again.txt"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "не переименовывается " + at("from.txt"));
}

TEST_P(Sides, MkdirMakesParentsLocallyAndOneLevelOverSftp) {
  fs::create_directory(dir_ / "here");
  own(dir_);
  ASSERT_TRUE(side_->mkdir(at("one")));
  EXPECT_TRUE(fs::is_directory(dir_ / "one"));
  auto existing = side_->mkdir(at("here"));
  // Both calls are made before the branch, since only the expected outcome differs. Over SFTP an
  // existing folder and a missing parent are each errors; locally both calls succeed and x, x/y
  // and x/y/z are all made.
  auto deep = side_->mkdir(at("x/y/z"));
  if (remote_) {
    ASSERT_FALSE(existing);
    EXPECT_EQ(existing.error().message(), "не создаётся каталог " + at("here"));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message(), "не создаётся каталог " + at("x/y/z"));
  } else {
    EXPECT_TRUE(existing) << existing.error().text();
    EXPECT_TRUE(deep) << deep.error().text();
    EXPECT_TRUE(fs::is_directory(dir_ / "x/y/z"));
  }
}

// The parameter is also the suffix of the test's name, so a failure shows its side, as in
// BothSides/Sides.RenameMovesAndNamesWhatFailed/sftp.
INSTANTIATE_TEST_SUITE_P(BothSides, Sides, ::testing::Values("local", "sftp"),
                         [](const auto& info) { return info.param; });

// ---- what only one side has ---------------------------------------------------------

class SftpOnly : public Sides {};

TEST_P(SftpOnly, ChmodSendsThePermissionBitsOnly) {
  put(dir_ / "f", "x", 0600);
  own(dir_);
  auto s = peers->session;
  struct stat st {};
  // 0100644 is a mode as stat gives it, with the regular file type in the upper bits. Only 0644
  // may take effect.
  ASSERT_TRUE(peers->io.run(remote::chmod(s, at("f"), 0100644)));
  ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The setuid bit is part of 07777 and must get through; a mask of 0777 would turn 04755 into
  // 0755.
  ASSERT_TRUE(peers->io.run(remote::chmod(s, at("f"), 04755)));
  ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  auto missing = peers->io.run(remote::chmod(s, at("missing"), 0644));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "не меняются права у " + at("missing") + ": нет такого файла или каталога");
}

TEST_P(SftpOnly, HomeProbeAndCanonicalListing) {
  auto s = peers->session;
  auto home = peers->io.run(remote::home(s));
  ASSERT_TRUE(home) << home.error().text();
  EXPECT_EQ(*home, fixtures::test_user_home());

  fs::create_directory(dir_ / "a");
  fs::create_directory(dir_ / "b");
  own(dir_);
  // A missing path is left out of the answer without an error, and the found ones keep their
  // order.
  auto found = peers->io.run(remote::probe(s, {at("a"), at("missing"), at("b")}));
  EXPECT_EQ(found, (std::vector<std::string>{at("a"), at("b")}));

  auto root = peers->io.run(remote::list(s, "/"));
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_EQ(root->path, "/");
  for (const auto& e : root->entries) EXPECT_TRUE(e.name != "." && e.name != "..");
  // The listing names the folder as the server spells it.
  auto dotted = peers->io.run(remote::list(s, at("a") + "/../b/."));
  ASSERT_TRUE(dotted) << dotted.error().text();
  EXPECT_EQ(dotted->path, at("b"));
}

// Requests of several operations share the session at once; each gets its own answers.
TEST_P(SftpOnly, OperationsRunTogetherOnOneSession) {
  constexpr int kFiles = 8;
  // Each file has its own length and letter, from 300000 times "a" to 307000 times "h". An answer
  // given to the wrong read would show in either one.
  for (int i = 0; i < kFiles; ++i) put(dir_ / fmt::format("f{}", i), std::string(300'000 + i * 1000, static_cast<char>('a' + i)));
  own(dir_);
  std::vector<std::future<Result<std::string>>> reads;
  // co_spawn with use_future starts a read and returns without waiting for it, so all eight can be
  // under way when the listing is requested.
  for (int i = 0; i < kFiles; ++i)
    reads.push_back(boost::asio::co_spawn(peers->io.io(), remote::read_text(peers->session, at(fmt::format("f{}", i))),
                                          boost::asio::use_future));
  auto listing = peers->io.run(remote::list(peers->session, dir_.string()));
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_EQ(listing->entries.size(), static_cast<std::size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    auto text = reads[i].get();
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, std::string(300'000 + i * 1000, static_cast<char>('a' + i))) << i;
  }
}

// A fixture of its own lets these tests be instantiated for "sftp" alone, while SetUp still
// prepares the directory and ownership as it does for Sides.
INSTANTIATE_TEST_SUITE_P(Remote, SftpOnly, ::testing::Values("sftp"), [](const auto& info) { return info.param; });

// An SFTP server that takes the requests and never answers: the connection's other work
// (a command, the keepalives) goes on, and the session gives up after its idle limit.
TEST(SftpStalled, AQuietServerHoldsUpNothingElseOnItsConnection) {
  QUORL_REQUIRE_TEST_USER();
  fixtures::TempDir dir("quorl-sftp-stall");
  ::chmod(dir.path().c_str(), 0755);
  auto script = dir / "force.sh";
  put(script,
      "#!/bin/sh\n"
      "case \"$SSH_ORIGINAL_COMMAND\" in\n"
      "  echo*) exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\" ;;\n"
      // The shell keeps the channel's output open while cat swallows every request.
      "  *) cat >/dev/null; exit 0 ;;\n"
      "esac\n",
      0755);
  fixtures::SshdOptions options;
  // With ForceCommand sshd runs the script for whatever the client asks and puts the request in
  // SSH_ORIGINAL_COMMAND. Commands that begin with echo are really run; the SFTP request falls to
  // the branch that stays silent.
  options.extra_config = {"ForceCommand " + script.string()};
  auto sshd = fixtures::Sshd::start(options);
  ASSERT_TRUE(sshd) << sshd.error().text();

  IoThread io;
  MemoryTrust trust;
  ssh::ConnectOptions opt;
  opt.check_host_key = trust.check();
  opt.connections = io.connections();
  // The keepalive interval is shorter than the idle limit, so keepalives fall due while the SFTP
  // session is still waiting.
  opt.limits.keepalive_interval = 1s;
  opt.limits.sftp_idle = 3s;
  auto client = io.run(ssh::connect(quorl::testing::test_host((*sshd)->port()), quorl::testing::password_secrets(),
                                    std::nullopt, opt));
  ASSERT_TRUE(client) << client.error().text();

  // Started without waiting, so that the command below runs on the same connection while the
  // opening is still stuck.
  auto opening = boost::asio::co_spawn(io.io(), ssh::sftp::Session::open(*client), boost::asio::use_future);
  auto started = std::chrono::steady_clock::now();
  auto out = io.run(ssh::exec(*client, "echo alive"));
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "alive\n");
  // Less than the idle limit of 3 seconds: the command did not have to wait until the stalled
  // session gave up.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // The session should end after about 3 seconds. The 30 leave room for a slow machine and still
  // keep the test from hanging for good.
  ASSERT_EQ(opening.wait_for(30s), std::future_status::ready);
  auto session = opening.get();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().text(), "не удалось начать sftp-сессию: сервер sftp не отвечает 3 секунд") << (*sshd)->log();
  // The connection itself is still fine.
  auto again = io.run(ssh::exec(*client, "echo still"));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, "still\n");
}

// A server that says what real ones rarely do (see fake_sftp_server.py).
TEST(SftpOddServer, MissingAttributesOddTypesAndEndlessFilesAreHandled) {
  QUORL_REQUIRE_TEST_USER();
  fixtures::TempDir dir("quorl-sftp-odd");
  ::chmod(dir.path().c_str(), 0755);
  const char* source = std::getenv("QUORL_SOURCE_DIR");
  if (source == nullptr) GTEST_SKIP() << "QUORL_SOURCE_DIR is not set (ctest sets it)";
  const auto server = fs::path(source) / "tests/files/fake_sftp_server.py";
  fixtures::SshdOptions options;
  options.extra_config = {"ForceCommand /usr/bin/python3 " + server.string()};
  auto sshd = fixtures::Sshd::start(options);
  ASSERT_TRUE(sshd) << sshd.error().text();
  IoThread io;
  MemoryTrust trust;
  ssh::ConnectOptions opt;
  opt.check_host_key = trust.check();
  opt.connections = io.connections();
  auto client = io.run(ssh::connect(quorl::testing::test_host((*sshd)->port()), quorl::testing::password_secrets(),
                                    std::nullopt, opt));
  ASSERT_TRUE(client) << client.error().text();
  auto session = io.run(ssh::sftp::Session::open(*client));
  ASSERT_TRUE(session) << session.error().text();
  auto s = *session;

  // The server cannot canonicalise the path but can read it: listed under the path asked.
  auto listing = io.run(remote::list(s, "/uncanonical"));
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_EQ(listing->path, "/uncanonical");
  std::vector<std::string> names;
  for (const auto& e : listing->entries) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Folder", "bare", "blk", "chr", "fifo", "sock"}));
  for (const auto& e : listing->entries) {
    SCOPED_TRACE(e.name);
    // Devices, a pipe and a socket all count as plain files in a listing; only "Folder" gets a
    // kind of its own.
    EXPECT_EQ(e.kind, e.name == "Folder" ? FileKind::Dir : FileKind::File);
    // The server sends no attributes for this entry. The size falls back to 0, while time and mode
    // stay empty and so can be told apart from real values.
    if (e.name == "bare") {
      EXPECT_EQ(e.size, 0u);
      EXPECT_FALSE(e.modified);
      EXPECT_FALSE(e.mode);
    } else {
      EXPECT_EQ(e.modified, 5);
    }
  }

  // No size: the check passes, and the read itself stops one byte past the limit.
  for (auto what : {ReadFor::Editor, ReadFor::Viewer}) {
    auto endless = what == ReadFor::Editor ? io.run(remote::read_text(s, "/endless"))
                                           : io.run(remote::read_image(s, "/endless"));
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().text(), too_big(what));
  }
  // A missing size alone is no reason to refuse: the file ends below the limit, so all 17 bytes
  // come back.
  auto small = io.run(remote::read_image(s, "/small"));
  ASSERT_TRUE(small) << small.error().text();
  EXPECT_EQ(*small, "small but unsized");
}

}  // namespace
}  // namespace quorl::files
