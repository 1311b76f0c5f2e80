/*
 * Exercises the master key in two groups. The fixture tests run load_or_create on real files in a
 * directory of their own: creation, file mode, refusal of unusable paths, and races between
 * threads and between processes. The Sealing tests work in memory on fixed keys and pin down the
 * sealed layout, the fresh nonce and the error texts. Keys are compared through seal and open, not
 * by their bytes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/master_key.hpp"

namespace quorl::crypto {
namespace {

namespace fs = std::filesystem;

class MasterKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel out of each other's directories.
    // A reused id could meet leftovers, so the directory is removed before it is created.
    dir_ = fs::temp_directory_path() / ("quorl-key-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The temporary stream closes at the end of the statement, so the data has reached the file
  // before the caller goes on.
  static void write_file(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type but keeps setuid, setgid and sticky, so a comparison with 0600
    // also catches a stray special bit.
    return st.st_mode & 07777;
  }
  // Two keys are the same when each opens what the other sealed.
  static bool same_key(const MasterKey& a, const MasterKey& b) {
    auto sealed = a.seal("probe");
    // A different key fails the tag check, which leaves opened false, and the && then stops before
    // view() is reached.
    auto opened = b.open(*sealed);
    return opened && opened->view() == "probe";
  }

  fs::path dir_;
};

MasterKey fixed_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return MasterKey(bytes);
}

TEST_F(MasterKeyTest, CreatesTheFolderChainAndAPrivateKeyThatLoadsAgain) {
  // Neither a nor b exists yet, so both levels have to be created on the way to the key.
  fs::path path = dir_ / "a" / "b" / "master.key";
  auto first = MasterKey::load_or_create(path);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(fs::file_size(path), 32u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file left beside the key";

  auto second = MasterKey::load_or_create(path);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(same_key(*first, *second));
  // Shows that same_key can also say no, without which the line above would prove little.
  EXPECT_FALSE(same_key(*first, fixed_key(0)));
}

TEST_F(MasterKeyTest, NewKeyIsPrivateWhateverTheUmask) {
  // This umask strips owner write and all group and other bits, so a file merely created with 0600
  // would end up 0400. Expecting 0600 means the mode must be set regardless of the umask. The
  // umask belongs to the whole process, so it is restored before an assertion can leave the test
  // early.
  mode_t old = ::umask(0277);
  auto key = MasterKey::load_or_create(dir_ / "master.key");
  ::umask(old);
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(mode_of(dir_ / "master.key"), 0600u);
}

TEST_F(MasterKeyTest, KeyFileOfTheWrongLengthIsReportedAndLeftAlone) {
  fs::path path = dir_ / "master.key";
  // Empty, one byte, one either side of the valid 32, and double the length: a longer file must
  // not be cut down to its first 32 bytes.
  for (std::size_t size : {0, 1, 31, 33, 64}) {
    std::string content(size, '\x5a');
    write_file(path, content);
    // 0444 is a mode the key code would not choose itself, so both a rewrite and a mere tightening
    // of permissions would show below.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto key = MasterKey::load_or_create(path);
    ASSERT_FALSE(key) << size;
    EXPECT_EQ(key.error().text(), path.string() + " повреждён: ожидалось 32 байта");
    EXPECT_EQ(read_file(path), content) << size;
    EXPECT_EQ(mode_of(path), 0444u) << size;
    // The file is read-only now, so without removal the next round's write_file could fail to open
    // it.
    fs::remove(path);
  }
}

TEST_F(MasterKeyTest, AnExistingKeyIsUsedAsItIs) {
  fs::path path = dir_ / "master.key";
  // The file is the raw 32 key bytes with no header or encoding, so it must equal a key built from
  // the same bytes in memory.
  write_file(path, std::string(32, '\x07'));
  auto key = MasterKey::load_or_create(path);
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_TRUE(same_key(*key, fixed_key(0x07)));
}

TEST_F(MasterKeyTest, PathsThatCannotBeReadAreErrorsNeverReplaced) {
  // A folder where the key should be.
  fs::path folder = dir_ / "master.key";
  fs::create_directory(folder);
  auto key = MasterKey::load_or_create(folder);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text(), "не читается " + folder.string() + ": " + std::generic_category().message(EISDIR));
  EXPECT_TRUE(fs::is_directory(folder));

  // A symbolic link loop: its metadata cannot be read, but something is there.
  fs::path loop = dir_ / "loop.key";
  // The link points to itself, so following it ends in ELOOP rather than "no such file". Code that
  // took any failed lookup for a missing key would go on to create one here.
  fs::create_symlink(loop, loop);
  key = MasterKey::load_or_create(loop);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().text(), "не читается " + loop.string() + ": " + std::generic_category().message(ELOOP));
  // is_symlink looks at the link itself without following it, so it still works on a loop.
  EXPECT_TRUE(fs::is_symlink(loop));
}

TEST_F(MasterKeyTest, ParentThatIsAFileFailsWithTheSystemError) {
  write_file(dir_ / "plain", "x");
  auto key = MasterKey::load_or_create(dir_ / "plain" / "sub" / "master.key");
  ASSERT_FALSE(key);
  // Here the text is the bare system message, without the path prefix that the read errors above
  // carry.
  EXPECT_EQ(key.error().text(), std::generic_category().message(ENOTDIR));
  EXPECT_EQ(read_file(dir_ / "plain"), "x");
}

TEST_F(MasterKeyTest, RacingThreadsAgreeOnOneKey) {
  fs::path path = dir_ / "deep" / "master.key";
  constexpr int kThreads = 8;
  // Sized up front and never grown, so each thread can fill its own slot without a lock. The joins
  // below make the slots visible to this thread.
  std::vector<std::optional<Result<MasterKey>>> keys(kThreads);
  // Holds the threads until all eight have arrived, so they compete both for the missing folder
  // and for the key.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      keys[i].emplace(MasterKey::load_or_create(path));
    });
  }
  for (auto& t : threads) t.join();
  auto on_disk = MasterKey::load_or_create(path);
  ASSERT_TRUE(on_disk);
  // Comparing with the file catches a thread that lost the race but kept the key it had generated
  // itself.
  for (auto& k : keys) {
    ASSERT_TRUE(*k) << (*k).error().text();
    EXPECT_TRUE(same_key(**k, *on_disk));
  }
}

TEST_F(MasterKeyTest, RacingProcessesAgreeOnOneKey) {
  fs::path path = dir_ / "master.key";
  constexpr int kChildren = 6;
  int go[2];
  // The start signal is end of file: nothing is ever written to this pipe, and the children's
  // reads return once its last write end is closed.
  ASSERT_EQ(::pipe(go), 0);
  std::vector<std::pair<pid_t, int>> children;  // pid, read end of its result pipe
  for (int i = 0; i < kChildren; ++i) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must close its own copy of go[1], or its read would never see the end of the pipe.
    // It leaves through _exit, so it never runs on into the parent's assertions or into TearDown,
    // which would delete dir_ under the others.
    if (pid == 0) {
      ::close(go[1]);
      char c;
      (void)!::read(go[0], &c, 1);  // wait until every child exists
      auto key = MasterKey::load_or_create(path);
      int status = 1;
      if (key) {
        auto sealed = key->seal("from a child");
        if (sealed && ::write(out[1], sealed->data(), sealed->size()) == static_cast<ssize_t>(sealed->size()))
          status = 0;
      }
      ::_exit(status);
    }
    ::close(out[1]);
    children.emplace_back(pid, out[0]);
  }
  ::close(go[0]);
  ::close(go[1]);  // releases every child at once

  std::vector<Bytes> sealed;
  for (auto [pid, fd] : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A sealed "from a child" is 12 + 28 = 40 bytes. That fits in the pipe's buffer, so a child
    // can write and exit before anyone reads, and one read fetches it whole.
    Bytes buf(256);
    ssize_t n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
    ASSERT_GT(n, 0);
    buf.resize(static_cast<std::size_t>(n));
    sealed.push_back(buf);
  }
  auto key = MasterKey::load_or_create(path);
  ASSERT_TRUE(key);
  // The key on disk opens each child's value only if that child sealed with the same key.
  for (const auto& s : sealed) {
    auto opened = key->open(s);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->view(), "from a child");
  }
}

TEST(Sealing, SealedValueIsNonceCiphertextAndTag) {
  MasterKey key = fixed_key(0x42);
  // 15 and 16 sit at the edge of the tag's 16-byte block, and 70000 is past 64 KiB.
  for (std::size_t n : {0, 1, 15, 16, 100, 70000}) {
    std::string text(n, 'q');
    auto sealed = key.seal(text);
    ASSERT_TRUE(sealed);
    // 28 is the 12-byte nonce plus the 16-byte tag; the ciphertext is as long as the text, so 16
    // bytes seal to 44.
    EXPECT_EQ(sealed->size(), n + 28);
    auto opened = key.open(*sealed);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(opened->view(), text);
  }
  // The layout, read independently: the first 12 bytes are the nonce.
  auto sealed = *key.seal("Привет");
  std::array<std::uint8_t, 32> raw;
  raw.fill(0x42);
  auto plain = crypto::aead::decrypt(crypto::KeyBytes(raw), ByteView(sealed).first(12), ByteView(sealed).subspan(12));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "Привет");
}

TEST(Sealing, SameTextSealsDifferentlyEachTime) {
  MasterKey key = fixed_key(1);
  auto a = key.seal("secret"), b = key.seal("secret");
  // With a repeated nonce, the same key and text would give identical bytes.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(key.open(*a)->view(), "secret");
  EXPECT_EQ(key.open(*b)->view(), "secret");
}

TEST(Sealing, EachFaultHasItsOwnMessage) {
  MasterKey key = fixed_key(3);
  Bytes good = *key.seal("пароль");
  auto changed = [&](std::size_t i) {
    Bytes b = good;
    b[i] ^= 0x01;
    return b;
  };
  const std::string kTooShort = "секрет повреждён";
  const std::string kNoAuth = "секрет не расшифровывается этим мастер-ключом";
  struct Case {
    std::string name;
    Bytes value;
    std::string message;
  };
  // Only a value with nothing after its 12-byte nonce counts as too short. From 13 bytes on it
  // goes to authentication, so even 27 bytes, less than the smallest sealed value, gets the other
  // message. Index 13 is the second ciphertext byte.
  const Case cases[] = {
      {"empty", {}, kTooShort},
      {"12 bytes", Bytes(good.begin(), good.begin() + 12), kTooShort},
      {"13 bytes", Bytes(good.begin(), good.begin() + 13), kNoAuth},
      {"27 bytes", Bytes(good.begin(), good.begin() + 27), kNoAuth},
      {"last byte changed", changed(good.size() - 1), kNoAuth},
      {"nonce changed", changed(0), kNoAuth},
      {"ciphertext changed", changed(13), kNoAuth},
      {"truncated", Bytes(good.begin(), good.end() - 1), kNoAuth},
  };
  for (const auto& c : cases) {
    auto r = key.open(c.value);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.message) << c.name;
  }
  auto other = fixed_key(4).open(good);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), kNoAuth);
}

TEST(Sealing, PlaintextThatIsNotUtf8IsRefused) {
  std::array<std::uint8_t, 32> raw;
  raw.fill(9);
  const Bytes nonce(12, 0x11);
  Bytes value = nonce;
  // 0xC3 opens a two-byte sequence that never continues, hence the fault at byte 2, after "ok".
  const std::string bad = "ok\xC3";
  // encrypt appends to value, which already holds the nonce, and so builds the layout open
  // expects. The tag is valid, so the UTF-8 check is what refuses it.
  ASSERT_TRUE(crypto::aead::encrypt(crypto::KeyBytes(raw), nonce, as_bytes(bad), value));
  auto r = MasterKey(raw).open(value);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "секрет не в UTF-8");
  EXPECT_EQ(r.error().text(), "секрет не в UTF-8: неверная последовательность UTF-8 с байта 2");
}

}  // namespace
}  // namespace quorl::crypto
