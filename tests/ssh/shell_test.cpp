#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixtures/ssh_peers.hpp"
#include "ssh/shell.hpp"
#include "util/backlog.hpp"
#include "ssh_test_support.hpp"

namespace quorl::ssh {
namespace {

using namespace quorl::testing;

class SshShell : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fixtures::test_user_exists()) GTEST_SKIP() << "the local account qtest is missing (scripts/setup makes it when run as root)";
    auto s = fixtures::Sshd::start();
    ASSERT_TRUE(s) << s.error().text();
    sshd = std::move(*s);
  }

  ClientHandle dial(Limits limits = {}) {
    ConnectOptions opt;
    opt.check_host_key = trust.check();
    opt.connections = io.connections();
    opt.limits = limits;
    auto c = io.run(connect(test_host(sshd->port()), password_secrets(), std::nullopt, opt));
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : nullptr;
  }

  std::unique_ptr<Shell> start(const ClientHandle& client, const std::shared_ptr<Recorder>& rec,
                               std::uint16_t cols = 80, std::uint16_t rows = 24) {
    auto ch = io.run(open_shell(client, cols, rows));
    EXPECT_TRUE(ch) << ch.error().text();
    if (!ch) return nullptr;
    return spawn("session-1", "host-1", client, std::move(*ch), rec->sink());
  }

  MemoryTrust trust;
  IoThread io;
  std::unique_ptr<fixtures::Sshd> sshd;
};

// Output and standard error arrive as output, then the exit code, then the end; repeated
// because the order of exit status, end-of-file and close varies from run to run.
TEST_F(SshShell, ExitCodeArrivesBeforeTheEndEveryTime) {
  auto client = dial();
  ASSERT_TRUE(client);
  for (int round = 0; round < 8; ++round) {
    auto rec = Recorder::make();
    auto shell = start(client, rec);
    ASSERT_TRUE(shell);
    ASSERT_TRUE(shell->input("echo to-out; echo to-err >&2; exit 3\n"));
    ASSERT_TRUE(rec->wait_closed()) << rec->output();
    auto out = rec->output();
    EXPECT_NE(out.find("to-out"), std::string::npos) << out;
    EXPECT_NE(out.find("to-err"), std::string::npos) << out;
    auto ending = rec->ending();
    ASSERT_TRUE(ending) << "round " << round;
    EXPECT_EQ(ending->code, 3u) << "round " << round;
    EXPECT_TRUE(shell->ended());
    auto after = shell->input("more\n");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text(), "сессия уже закрыта");
    EXPECT_EQ(shell->resize(10, 10).error().text(), "сессия уже закрыта");
  }
}

TEST_F(SshShell, ResizeIsSeenByTheRemoteTerminal) {
  auto client = dial();
  ASSERT_TRUE(client);
  auto rec = Recorder::make();
  auto shell = start(client, rec, 80, 24);
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->resize(120, 40));
  ASSERT_TRUE(shell->input("stty size; exit\n"));
  ASSERT_TRUE(rec->wait_closed());
  EXPECT_NE(rec->output().find("40 120"), std::string::npos) << rec->output();
}

TEST_F(SshShell, LargeInputArrivesIntact) {
  auto client = dial();
  ASSERT_TRUE(client);
  auto rec = Recorder::make();
  auto shell = start(client, rec);
  ASSERT_TRUE(shell);
  std::string data(20000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 256);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  for (auto b : digest) hex += fmt::format("{:02x}", b);
  // Raw mode, so the terminal passes every byte through untouched.
  ASSERT_TRUE(shell->input("stty raw -echo; echo RE\"\"ADY; head -c 20000 | sha256sum; exit\n"));
  ASSERT_TRUE(rec->wait_output("READY"));
  ASSERT_TRUE(shell->input(data));
  ASSERT_TRUE(rec->wait_closed());
  EXPECT_NE(rec->output().find(hex), std::string::npos) << rec->output();
}

TEST_F(SshShell, DroppingTheShellEndsItWithoutACode) {
  auto client = dial();
  ASSERT_TRUE(client);
  auto rec = Recorder::make();
  auto shell = start(client, rec);
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->input("echo STA""RTED; sleep 100\n"));
  ASSERT_TRUE(rec->wait_output("STARTED"));
  shell.reset();
  ASSERT_TRUE(rec->wait_closed());
  auto ending = rec->ending();
  ASSERT_TRUE(ending);
  EXPECT_FALSE(ending->code);
  // The connection itself stays while someone holds it.
  EXPECT_TRUE(io.run(client->is_alive()));
}

// Keystrokes sent one by one faster than the connection's thread takes them all arrive, in
// order: jobs queued behind one wake-up are all run by it, resizes among them included.
TEST_F(SshShell, ABurstOfSmallInputsArrivesInOrder) {
  auto client = dial();
  ASSERT_TRUE(client);
  auto rec = Recorder::make();
  auto shell = start(client, rec);
  ASSERT_TRUE(shell);
  std::string sent;
  for (int i = 0; sent.size() < 30000; ++i) sent += fmt::format("{}:", i);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(sent.data()), sent.size(), digest);
  std::string hex;
  for (auto b : digest) hex += fmt::format("{:02x}", b);
  ASSERT_TRUE(shell->input(fmt::format("stty raw -echo; echo RE\"\"ADY; head -c {} | sha256sum; exit\n", sent.size())));
  ASSERT_TRUE(rec->wait_output("READY"));
  // Pieces of 1 to 7 bytes, as typing sends them.
  int piece = 0;
  for (std::size_t off = 0, n = 1; off < sent.size(); off += n, n = n % 7 + 1) {
    ASSERT_TRUE(shell->input(sent.substr(off, n)));
    if (++piece % 97 == 0) {
      ASSERT_TRUE(shell->resize(static_cast<std::uint16_t>(80 + piece % 40), 24));
    }
  }
  ASSERT_TRUE(rec->wait_closed()) << rec->output();
  EXPECT_NE(rec->output().find(hex), std::string::npos) << rec->output();
}

// Output is handed on from the channel's own buffer: every piece must still be whole and
// in order once the terminal has moved on to the next.
TEST_F(SshShell, LargeOutputArrivesIntact) {
  auto client = dial();
  ASSERT_TRUE(client);
  auto rec = Recorder::make();
  auto shell = start(client, rec);
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->input("stty -echo -opost; echo BE\"\"GIN; seq 1 60000; echo E\"\"ND; exit\n"));
  ASSERT_TRUE(rec->wait_closed());
  std::string want = "BEGIN\n";
  for (int i = 1; i <= 60000; ++i) want += fmt::format("{}\n", i);
  want += "END\n";
  const auto out = rec->output();
  EXPECT_NE(out.find(want), std::string::npos) << out.size() << " bytes: " << out.substr(0, 200);
}

// While the page's queue is full the channel is not read; once it has room, what the
// channel held and what follows come in pieces gathered over a round of the loop (larger
// than one read of the held output, at most 64 KiB), byte for byte and in order,
// characters split between packets included.
TEST_F(SshShell, HeldOutputGoesOnGatheredIntactAndInOrder) {
  auto client = dial();
  ASSERT_TRUE(client);
  auto ch = io.run(open_shell(client, 80, 24));
  ASSERT_TRUE(ch) << ch.error().text();
  auto backlog = std::make_shared<TestBacklog>();  // full until told
  auto rec = Recorder::make();
  auto shell = spawn("session-1", "host-1", client, std::move(*ch), rec->sink(), backlog);
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->input("stty -echo -opost; echo BE''GIN; for i in 1 2 3; do printf 'ж€%.0s' $(seq 10000); done; "
                           "echo; echo E''ND; exit\n"));
  for (int i = 0; i < 1000 && !backlog->has_waiter(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(backlog->has_waiter()) << "the shell's output was never held";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the server fills the channel's window
  // What the server sent before the terminal started (a login banner) was taken then and
  // goes on as it starts; nothing of what the command line caused may.
  const auto early = rec->output();
  EXPECT_EQ(early.find("stty"), std::string::npos) << "handed on while full: " << early;
  EXPECT_EQ(early.find("BEGIN"), std::string::npos) << "handed on while full: " << early;
  backlog->make_room();
  ASSERT_TRUE(rec->wait_closed());
  std::string run;
  for (int i = 0; i < 30000; ++i) run += "ж€";
  const auto out = rec->output();
  EXPECT_NE(out.find("BEGIN\n" + run + "\nEND\n"), std::string::npos) << out.size() << " bytes";
  std::size_t largest = 0;
  for (auto& e : rec->events())
    if (auto* o = std::get_if<term::Output>(&e)) largest = std::max(largest, o->bytes.size());
  EXPECT_GT(largest, 16384u);
  EXPECT_LE(largest, 65536u);
  ASSERT_TRUE(rec->ending());
}

// A key's echo goes on in the round it arrived in, by itself: nothing waits for more
// output (here no keepalive or other packet would come for two minutes).
// A server that sends much before its terminal starts (a login script's output): the core
// takes only a bounded part then, and the rest, left in the channel, follows intact once the
// terminal starts, whether the command still runs or has ended by then.
TEST(SshShellStart, OutputSentBeforeTheStartArrivesWhole) {
  if (!fixtures::test_user_exists()) GTEST_SKIP() << "the local account qtest is missing";
  constexpr std::size_t kBytes = 1'000'000;
  struct Case {
    const char* name;
    const char* tail;  // what the command does after its output
  };
  const Case cases[] = {{"still running", "sleep 3"}, {"ended", "true"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::SshdOptions options;
    options.extra_config.push_back(fmt::format("ForceCommand head -c {} /dev/zero | tr -c a x; {}", kBytes, c.tail));
    auto sshd = fixtures::Sshd::start(options);
    ASSERT_TRUE(sshd) << sshd.error().text();
    MemoryTrust trust;
    IoThread io;
    ConnectOptions opt;
    opt.check_host_key = trust.check();
    opt.connections = io.connections();
    auto client = io.run(connect(test_host((*sshd)->port()), password_secrets(), std::nullopt, opt));
    ASSERT_TRUE(client) << client.error().text();
    auto ch = io.run(open_shell(*client, 80, 24));
    ASSERT_TRUE(ch) << ch.error().text();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the server sends meanwhile
    auto rec = Recorder::make();
    auto shell = spawn("session-1", "host-1", *client, std::move(*ch), rec->sink());
    ASSERT_TRUE(rec->wait_closed()) << rec->output().size();
    const std::string out = rec->output();
    EXPECT_EQ(std::count(out.begin(), out.end(), 'x'), static_cast<std::ptrdiff_t>(kBytes));
  }
}

TEST_F(SshShell, AnEchoGoesOnByItself) {
  Limits limits;
  limits.keepalive_interval = std::chrono::seconds(120);
  auto client = dial(limits);
  ASSERT_TRUE(client);
  auto rec = Recorder::make();
  auto shell = start(client, rec);
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->input("echo rea''dy; exec cat\n"));
  ASSERT_TRUE(rec->wait_output("ready"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the prompt's output is over
  const auto before = rec->events().size();
  ASSERT_TRUE(shell->input("q"));
  ASSERT_TRUE(rec->wait_output("ready\r\nq", std::chrono::seconds(10))) << rec->output();
  auto events = rec->events();
  ASSERT_GT(events.size(), before);
  auto* echo = std::get_if<term::Output>(&events[before]);
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->bytes, "q");
}

// A flood is handed on in pieces gathered over several packets, and its last piece goes on
// by itself when its time is up: nothing more comes here to carry it (no output, and no
// keepalive for two minutes).
TEST_F(SshShell, AFloodsLastPieceGoesOnWithoutMoreOutput) {
  Limits limits;
  limits.keepalive_interval = std::chrono::seconds(120);
  auto client = dial(limits);
  ASSERT_TRUE(client);
  auto rec = Recorder::make();
  auto shell = start(client, rec);
  ASSERT_TRUE(shell);
  ASSERT_TRUE(shell->input("stty -echo -opost; seq 1 200000; printf 'T%.0s' $(seq 3000); echo E''ND; sleep 100\n"));
  ASSERT_TRUE(rec->wait_output("END\n", std::chrono::seconds(20))) << rec->output().size() << " bytes";
  std::string want;
  for (int i = 1; i <= 200000; ++i) want += std::to_string(i) + "\n";
  want += std::string(3000, 'T') + "END\n";
  const auto out = rec->output();
  EXPECT_NE(out.find(want), std::string::npos) << out.size() << " bytes";
  std::size_t pieces = 0, largest = 0;
  for (auto& e : rec->events())
    if (auto* o = std::get_if<term::Output>(&e)) {
      ++pieces;
      largest = std::max(largest, o->bytes.size());
    }
  EXPECT_LE(largest, 65536u);
  // 1.3 MB: one piece per packet of the server (a read of its terminal, 4 KiB) would be
  // over three hundred.
  EXPECT_LT(pieces, 150u) << "pieces of " << out.size() / std::max<std::size_t>(pieces, 1) << " bytes on average";
}

// Output held while the page's queue was full goes out when it has room; a keystroke typed
// while that output is handed on (here: by the page on seeing it) is written at once, though
// libssh, reading the held output, takes the wake-up that keystroke sent.
TEST_F(SshShell, KeystrokeTypedWhileHeldOutputGoesOutIsWrittenAtOnce) {
  Limits limits;
  limits.keepalive_interval = std::chrono::seconds(120);  // no keepalive wakes the thread meanwhile
  auto client = dial(limits);
  ASSERT_TRUE(client);
  auto ch = io.run(open_shell(client, 80, 24));
  ASSERT_TRUE(ch) << ch.error().text();
  auto backlog = std::make_shared<TestBacklog>();
  auto rec = Recorder::make();
  std::mutex mu;
  Shell* typing_into = nullptr;
  bool typed = false;
  auto record = rec->sink();
  auto shell = spawn("session-1", "host-1", client, std::move(*ch), [&](term::Event e) {
    if (std::holds_alternative<term::Output>(e)) {
      std::lock_guard lock(mu);
      if (typing_into != nullptr && !typed) {
        typed = true;
        EXPECT_TRUE(typing_into->input("echo SEC\"\"OND\n"));
      }
    }
    record(std::move(e));
  }, backlog);
  ASSERT_TRUE(shell);
  {
    std::lock_guard lock(mu);
    typing_into = shell.get();
  }
  ASSERT_TRUE(shell->input("echo FI\"\"RST\n"));
  for (int i = 0; i < 1000 && !backlog->has_waiter(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(backlog->has_waiter()) << "the shell's output was never held";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // FIRST's output joins what is held
  backlog->make_room();
  EXPECT_TRUE(rec->wait_output("SECOND", std::chrono::seconds(10))) << rec->output();
  {
    std::lock_guard lock(mu);
    typing_into = nullptr;
  }
  shell.reset();
  EXPECT_TRUE(rec->wait_closed());
}

}  // namespace
}  // namespace quorl::ssh
