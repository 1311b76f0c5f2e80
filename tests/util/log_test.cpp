// The process-wide logging set-up: file sink, standard-output fallback, filter from the
// environment. Each test calls init again, which replaces the previous set-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "util/log.hpp"
#include "util/log_file.hpp"

namespace quorl::log {
namespace {

namespace fs = std::filesystem;

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quorl-log-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::unsetenv("QUORL_LOG");
    ::unsetenv("NO_COLOR");
  }
  void TearDown() override {
    ::unsetenv("QUORL_LOG");
    ::unsetenv("NO_COLOR");
    init(dir_ / "missing");  // let go of the file
    fs::remove_all(dir_);
  }
  std::string read_log() const {
    std::ifstream in(dir_ / "orvanel.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path dir_;
};

TEST_F(LogTest, AppendsPlainLinesToTheLogFile) {
  { std::ofstream(dir_ / "orvanel.log") << "earlier line\n"; }
  ::setenv("NO_COLOR", "", 1);  // would mean colour on standard output; the file never gets any
  init(dir_);
  QLOG_INFO("quorl_core::store", "opened {} hosts", 3);
  QLOG_DEBUG("quorl_core::store", "not recorded at the default level");
  QLOG_INFO("libssh", "not covered by the default filter");
  write("quorl_server::ws", Level::Error, "first\nsecond\r\x1b[31m");

  std::string log = read_log();
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  std::regex line(
      R"(earlier line\n)"
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO quorl_core::store: opened 3 hosts\n)"
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z ERROR quorl_server::ws: first\\nsecond\\r\\x1b\[31m\n)");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
}

TEST_F(LogTest, FilterComesFromTheEnvironmentAndABadOneMeansTheDefault) {
  struct Case {
    const char* env;
    bool store_debug, libssh_warn, core_info;
  };
  const Case cases[] = {
      {"quorl_core::store=debug,libssh=warn", true, true, false},
      {"quorl_core=loud", false, false, true},
      {"", false, false, true},
      {"\xff=info", false, false, true},
  };
  for (const auto& c : cases) {
    ::setenv("QUORL_LOG", c.env, 1);
    init(dir_);
    EXPECT_EQ(enabled("quorl_core::store", Level::Debug), c.store_debug) << c.env;
    EXPECT_EQ(enabled("libssh", Level::Warn), c.libssh_warn) << c.env;
    EXPECT_EQ(enabled("quorl_core::ssh", Level::Info), c.core_info) << c.env;
  }
}

TEST_F(LogTest, FallsBackToStandardOutputColouredUnlessNoColorIsSet) {
  struct Case {
    const char* no_color;  // nullptr: unset
    bool coloured;
  };
  const Case cases[] = {{nullptr, true}, {"", true}, {"1", false}};
  for (const auto& c : cases) {
    if (c.no_color) ::setenv("NO_COLOR", c.no_color, 1); else ::unsetenv("NO_COLOR");
    init(dir_ / "no" / "such" / "folder");
    testing::internal::CaptureStdout();
    QLOG_WARN("quorl_desktop::main", "to standard output");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("quorl_desktop::main"), std::string::npos) << out;
    EXPECT_NE(out.find("to standard output\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b') != std::string::npos, c.coloured) << (c.no_color ? c.no_color : "(unset)");
  }
  EXPECT_FALSE(fs::exists(dir_ / "no"));  // the log never creates the data folder
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
  init(dir_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) QLOG_INFO("quorl_core::test", "thread {} line {} {}", t, i, std::string(100, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(read_log());
  std::regex line(R"(\S+  INFO quorl_core::test: thread \d line \d+ x{100})");
  int lines = 0;
  for (std::string l; std::getline(in, l); ++lines) ASSERT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(lines, 800);
}

// A log past its size moves to .1 (and .1 to .2, ...), the oldest kept file goes, every
// file stays the owner's only, and no line is split between two files.
TEST_F(LogTest, ALogPastItsSizeIsRotatedKeepingThreeOldFiles) {
  { std::ofstream(dir_ / "orvanel.log") << std::string(900, 'o') << "\n"; }  // left by an earlier run
  init(dir_, Rotation{1000, 3});
  for (int i = 0; i < 40; ++i) QLOG_INFO("quorl_core::test", "line {:02} {}", i, std::string(100, 'x'));
  init(dir_ / "missing");  // let go of the file

  const auto text_of = [](const fs::path& file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  for (const char* name : {"orvanel.log", "orvanel.log.1", "orvanel.log.2", "orvanel.log.3"}) {
    ASSERT_TRUE(fs::exists(dir_ / name)) << name;
    EXPECT_LE(fs::file_size(dir_ / name), 1000u) << name;
    EXPECT_EQ(fs::status(dir_ / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << name;
    const auto text = text_of(dir_ / name);
    EXPECT_TRUE(text.ends_with("\n")) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "orvanel.log.4"));
  // The newest lines are in the log itself, the ones before them in .1; the earlier run's
  // text went with the oldest file.
  EXPECT_NE(text_of(dir_ / "orvanel.log").find("line 39 "), std::string::npos);
  const auto previous = text_of(dir_ / "orvanel.log.1");
  EXPECT_NE(previous.find("line 3"), std::string::npos);
  EXPECT_EQ(previous.find("line 39 "), std::string::npos);
  for (const char* name : {"orvanel.log", "orvanel.log.1", "orvanel.log.2", "orvanel.log.3"}) {
    EXPECT_EQ(text_of(dir_ / name).find(std::string(900, 'o')), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace quorl::log
