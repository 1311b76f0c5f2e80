#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "terminals/pty.hpp"
#include "util/environment.hpp"
#include "ssh_test_support.hpp"

namespace quorl::terminals {
namespace {

using quorl::testing::Recorder;

class LocalTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* s = std::getenv("SHELL")) saved_ = s;
    ::setenv("SHELL", "/bin/bash", 1);
  }
  void TearDown() override {
    work_.reset();
    loop_thread_.join();
    if (saved_)
      ::setenv("SHELL", saved_->c_str(), 1);
    else
      ::unsetenv("SHELL");
  }

  // A terminal whose output is read on the test's loop.
  Result<std::unique_ptr<PtySession>> open(std::string id, std::uint16_t cols, std::uint16_t rows,
                                           ssh::term::EventSink events) {
    return terminals::open(std::move(id), cols, rows, loop_.get_executor(), std::move(events));
  }

  std::optional<std::string> saved_;
  boost::asio::io_context loop_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{loop_.get_executor()};
  std::thread loop_thread_{[this] { loop_.run(); }};
};

TEST_F(LocalTerminal, LoginShellWithTermInHomeAndExitCode) {
  ::setenv("TERM", "dumb", 1);
  auto rec = Recorder::make();
  auto session = open("local-1", 80, 24, rec->sink());
  ASSERT_TRUE(session) << session.error().text();
  ASSERT_TRUE((*session)->input("echo \"[$0|$TERM|$PWD]\"; exit 7\n"));
  ASSERT_TRUE(rec->wait_closed());
  std::string home = std::getenv("HOME");
  EXPECT_NE(rec->output().find("[-bash|xterm-256color|" + home + "]"), std::string::npos) << rec->output();
  auto ending = rec->ending();
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->code, 7u);
  auto late = (*session)->input("x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "оболочка уже закрыта");
  EXPECT_EQ((*session)->resize(10, 10).error().text(), "оболочка уже закрыта");
}

// What the program set for its own libraries stays out of the shell; the rest of its
// environment, set by the person, is handed on.
TEST_F(LocalTerminal, VariablesKeptToSelfAreNotInherited) {
  ::setenv("QUORL_TEST_OWN_SETTING", "engine", 1);
  ::setenv("QUORL_TEST_PERSON_SETTING", "person", 1);
  util::keep_to_self({"QUORL_TEST_OWN_SETTING"});
  auto rec = Recorder::make();
  auto session = open("local-env", 80, 24, rec->sink());
  ::unsetenv("QUORL_TEST_OWN_SETTING");
  ::unsetenv("QUORL_TEST_PERSON_SETTING");
  ASSERT_TRUE(session) << session.error().text();
  ASSERT_TRUE((*session)->input("echo \"[${QUORL_TEST_OWN_SETTING-unset}|${QUORL_TEST_PERSON_SETTING-unset}]\"; exit\n"));
  ASSERT_TRUE(rec->wait_closed());
  EXPECT_NE(rec->output().find("[unset|person]"), std::string::npos) << rec->output();
}

TEST_F(LocalTerminal, ResizeIsSeenInside) {
  auto rec = Recorder::make();
  auto session = open("local-2", 80, 24, rec->sink());
  ASSERT_TRUE(session) << session.error().text();
  ASSERT_TRUE((*session)->resize(100, 30));
  ASSERT_TRUE((*session)->input("stty size; exit\n"));
  ASSERT_TRUE(rec->wait_closed());
  EXPECT_NE(rec->output().find("30 100"), std::string::npos) << rec->output();
}

TEST_F(LocalTerminal, LargeOutputComesInBoundedPiecesIntact) {
  auto rec = Recorder::make();
  auto session = open("local-3", 80, 24, rec->sink());
  ASSERT_TRUE(session) << session.error().text();
  ASSERT_TRUE((*session)->input("stty -echo -opost; echo BEGIN; head -c 100000 /dev/zero | tr '\\0' z; echo; echo END; exit\n"));
  ASSERT_TRUE(rec->wait_closed());
  auto out = rec->output();
  auto begin = out.find("BEGIN\n");
  ASSERT_NE(begin, std::string::npos) << out.substr(0, 200);
  EXPECT_NE(out.find(std::string(100000, 'z'), begin), std::string::npos);
  for (auto& e : rec->events())
    if (auto* o = std::get_if<ssh::term::Output>(&e)) {
      EXPECT_LE(o->bytes.size(), 65536u);
    }
}

// While the page's queue is full nothing is read; once it has room, what the terminal held
// comes as whole turns (the line discipline hands out 4 KiB a read), byte for byte and in
// order, characters split between two reads included.
TEST_F(LocalTerminal, HeldOutputGoesOnInWholeTurnsIntactAndInOrder) {
  auto backlog = std::make_shared<quorl::testing::TestBacklog>();  // full until told
  auto rec = Recorder::make();
  auto session = terminals::open("local-held", 80, 24, loop_.get_executor(), rec->sink(), backlog);
  ASSERT_TRUE(session) << session.error().text();
  // Two- and three-byte characters in a run of five bytes: reads of 4 KiB split them.
  ASSERT_TRUE((*session)->input("stty -echo -opost; echo BE''GIN; for i in 1 2 3; do printf 'ж€%.0s' $(seq 10000); done; "
                                "echo; echo E''ND; exit\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the program fills the terminal and blocks
  for (auto& e : rec->events()) EXPECT_FALSE(std::holds_alternative<ssh::term::Output>(e)) << "read while full";
  backlog->make_room();
  ASSERT_TRUE(rec->wait_closed());
  std::string run;
  for (int i = 0; i < 30000; ++i) run += "ж€";
  const auto out = rec->output();
  EXPECT_NE(out.find("BEGIN\n" + run + "\nEND\n"), std::string::npos) << out.size() << " bytes";
  std::size_t largest = 0;
  for (auto& e : rec->events())
    if (auto* o = std::get_if<ssh::term::Output>(&e)) largest = std::max(largest, o->bytes.size());
  EXPECT_GT(largest, 4096u);
  EXPECT_LE(largest, 65536u);
}

// A flood's turns are gathered into larger pieces, and its last piece goes on by itself
// when its time is up: the program prints nothing more after it.
TEST_F(LocalTerminal, AFloodsLastPieceGoesOnWithoutMoreOutput) {
  auto rec = Recorder::make();
  auto session = open("local-flood", 80, 24, rec->sink());
  ASSERT_TRUE(session) << session.error().text();
  ASSERT_TRUE((*session)->input("stty -echo -opost; seq 1 200000; printf 'T%.0s' $(seq 3000); echo E''ND; sleep 100\n"));
  ASSERT_TRUE(rec->wait_output("END\n", std::chrono::seconds(20))) << rec->output().size() << " bytes";
  std::string want;
  for (int i = 1; i <= 200000; ++i) want += std::to_string(i) + "\n";
  want += std::string(3000, 'T') + "END\n";
  const auto out = rec->output();
  EXPECT_NE(out.find(want), std::string::npos) << out.size() << " bytes";
  for (auto& e : rec->events()) {
    if (auto* o = std::get_if<ssh::term::Output>(&e)) {
      EXPECT_LE(o->bytes.size(), 65536u);
    }
  }
}

// A key's echo is handed on by itself at once: nothing waits for more output to join it.
TEST_F(LocalTerminal, AnEchoGoesOnByItself) {
  auto rec = Recorder::make();
  auto session = open("local-echo", 80, 24, rec->sink());
  ASSERT_TRUE(session) << session.error().text();
  ASSERT_TRUE((*session)->input("echo rea''dy; exec cat\n"));
  ASSERT_TRUE(rec->wait_output("ready"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the prompt's output is over
  const auto before = rec->events().size();
  ASSERT_TRUE((*session)->input("q"));
  ASSERT_TRUE(rec->wait_output("ready\r\nq", std::chrono::seconds(10))) << rec->output();
  auto events = rec->events();
  ASSERT_GT(events.size(), before);
  auto* echo = std::get_if<ssh::term::Output>(&events[before]);
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->bytes, "q");
}

// Dropping the session hangs up the shell; the end still comes, with the signal's code 1.
TEST_F(LocalTerminal, DroppingTheSessionHangsUpTheShell) {
  auto rec = Recorder::make();
  auto session = open("local-4", 80, 24, rec->sink());
  ASSERT_TRUE(session) << session.error().text();
  ASSERT_TRUE((*session)->input("echo STA""RTED; sleep 100\n"));
  ASSERT_TRUE(rec->wait_output("STARTED"));
  session->reset();
  ASSERT_TRUE(rec->wait_closed());
  auto ending = rec->ending();
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->code, 1u);
}

// A session dropped after its shell exited and was reaped sends no signal anywhere (the
// process id may already belong to someone else).
TEST_F(LocalTerminal, DropAfterExitSignalsNothing) {
  auto rec = Recorder::make();
  auto session = open("local-5", 80, 24, rec->sink());
  ASSERT_TRUE(session) << session.error().text();
  ASSERT_TRUE((*session)->input("exit 0\n"));
  ASSERT_TRUE(rec->wait_closed());
  session->reset();
  auto ending = rec->ending();
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->code, 0u);
}

// The loop that reads the output goes away while the shell runs: nothing is read any more,
// and the terminal still ends when it is dropped, with its end reported once.
TEST_F(LocalTerminal, ALoopThatGoesAwayLeavesTheTerminalToEndWhenDropped) {
  auto rec = Recorder::make();
  std::optional<boost::asio::io_context> reader(std::in_place);
  auto work = boost::asio::make_work_guard(*reader);
  std::thread running([&] { reader->run(); });
  auto session = terminals::open("local-6", 80, 24, reader->get_executor(), rec->sink());
  ASSERT_TRUE(session) << session.error().text();
  ASSERT_TRUE((*session)->input("echo STA""RTED; sleep 100\n"));
  ASSERT_TRUE(rec->wait_output("STARTED"));
  work.reset();
  reader->stop();
  running.join();
  reader.reset();
  session->reset();
  ASSERT_TRUE(rec->wait_closed());
  auto ending = rec->ending();
  ASSERT_TRUE(ending);
  EXPECT_EQ(ending->code, 1u);
  std::size_t ends = 0;
  for (auto& e : rec->events()) ends += std::holds_alternative<ssh::term::Closed>(e) ? 1 : 0;
  EXPECT_EQ(ends, 1u);
}

}  // namespace
}  // namespace quorl::terminals
