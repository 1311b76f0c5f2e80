// The pure parts of a transfer: which names may become parts of a destination path, how
// paths are joined and files named, the plan of a local tree, and the progress throttle
// under a clock the test moves.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/entries.hpp"
#include "files/transfer_plan.hpp"
#include "files/transfer_progress.hpp"
#include "fixtures/temp_dir.hpp"

namespace quorl::files::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// check_name() gets both the name and its folder: the folder only goes into the error text, so a
// refusal can say where the bad name was found.
TEST(TransferNames, OnlyNamesThatStayInsideTheFolderPass) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Only the exact names "." and ".." are refused for their dots, so "..." and ".hidden" pass. The
  // NUL case needs its explicit length of 3: built from the bare literal, the string would end at
  // the NUL and become "a", a valid name.
  const std::vector<Case> cases = {
      {"x", true},         {".hidden", true},  {"a b", true},          {"...", true},      {"имя", true},
      {"", false},         {".", false},       {"..", false},          {"../x", false},    {"a/b", false},
      {"/etc", false},     {"x/", false},      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_name(c.name, "/srv");
    EXPECT_EQ(r.has_value(), c.ok);
  }
  EXPECT_EQ(check_name("../x", "/srv").error().text(), "недопустимое имя «../x» в каталоге /srv");
  // The NUL byte must come out as the four visible characters \x00, not raw, inside the message.
  EXPECT_EQ(check_name(std::string("a\0b", 3), "/srv").error().text(), "недопустимое имя «a\\x00b» в каталоге /srv");
}

TEST(TransferNames, PathsAreJoinedAndFilesNamedAsThePageShowsThem) {
  struct Join {
    std::string base, rel, out;
  };
  // An empty rel leaves the base as it is, and an empty base adds no leading slash, so "b/y" stays
  // relative. Doubled and trailing slashes collapse: "/a" with "b//y/" gives "/a/b/y".
  for (const auto& c : std::vector<Join>{{"/a", "", "/a"},
                                         {"/a", "x", "/a/x"},
                                         {"/a/", "b/y", "/a/b/y"},
                                         {"", "b/y", "b/y"},
                                         {"/", "x", "/x"},
                                         {"/a", "b//y/", "/a/b/y"}}) {
    SCOPED_TRACE(c.base + " + " + c.rel);
    EXPECT_EQ(join_rel(c.base, c.rel, EmptyBase::Here), c.out);
  }
  struct Shown {
    std::string source, rel, out;
  };
  // With an empty rel the name is the last component of the source, split at either kind of slash;
  // "/" has no component and stays whole. Otherwise rel is shown unchanged.
  for (const auto& c : std::vector<Shown>{{"/data/report.txt", "", "report.txt"},
                                          {"C:\\a\\b.txt", "", "b.txt"},
                                          {"/", "", "/"},
                                          {"/data/dir/", "", "dir"},
                                          {"/data/dir", "b/y", "b/y"}}) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(display_name(c.source, c.rel), c.out);
  }
}

TEST(TransferPlan, ALocalTreeIsPlannedBreadthFirstWithParentsFirst) {
  fixtures::TempDir dir("quorl-plan");
  const auto a = dir.path() / "a";
  fs::create_directories(a / "b");
  std::ofstream(a / "x") << "12345";
  std::ofstream(a / "b" / "y") << "abc";
  auto plan = plan_local(a.string());
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_TRUE(plan->is_dir);
  // Paths are relative to the planned root, which is not listed itself. "x" precedes "b/y" because
  // the top level is finished before b is entered; the total is 5 + 3 bytes.
  EXPECT_EQ(plan->dirs, std::vector<std::string>{"b"});
  EXPECT_EQ(plan->files, (std::vector<std::string>{"x", "b/y"}));
  EXPECT_EQ(plan->total, 8u);

  auto one = plan_local((a / "x").string());
  ASSERT_TRUE(one);
  EXPECT_FALSE(one->is_dir);
  // A single file is planned as one empty relative path, the same form that join_rel() and
  // display_name() take to mean the source itself.
  EXPECT_EQ(one->files, std::vector<std::string>{""});
  EXPECT_EQ(one->total, 5u);

  auto missing = plan_local((a / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "не найдено " + (a / "nope").string());
}

// A clock that stands still until the test moves it.
struct FakeClock {
  Clock::time_point t{Clock::duration(1'000'000'000)};
  // The returned function keeps a pointer to this object, so the clock must outlive whatever holds
  // it and must not be moved meanwhile.
  Now now() {
    return [this] { return t; };
  }
};

TEST(TransferProgress, ChunkEventsAreThrottledButForcedOnesAlwaysGo) {
  FakeClock clock;
  std::vector<model::event::TransferProgress> sent;
  Progress p("t1", 1000, [&](model::event::TransferProgress e) { sent.push_back(std::move(e)); }, clock.now());
  p.start();
  // This must be the first event: sent.front() is checked below for file "x" and 0 bytes, so
  // start() may send nothing itself.
  p.report("x", true);  // a file starts
  struct Step {
    std::chrono::milliseconds move;
    std::uint64_t add;
    bool force;
    bool sent;
  };
  // Waits count from the last event sent, not the last report. The forced event at 121 ms restarts
  // the wait, so 119 ms later is still too soon; stepping back 500 and forward 1000 then leaves
  // 619 ms, enough to send.
  const std::vector<Step> steps = {
      {10ms, 100, false, false},  // 10 ms after the last event
      {100ms, 100, false, false},  // 110 ms
      {10ms, 100, false, true},   // 120 ms: goes
      {1ms, 100, false, false},
      {0ms, 0, true, true},  // forced: always
      {119ms, 100, false, false},
      {-500ms, 0, false, false},  // the clock reads earlier than the last event
      {1000ms, 100, false, true},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const auto before = sent.size();
    clock.t += steps[i].move;
    // Bytes are added even when the report is held back, so the next event carries them.
    p.add(steps[i].add);
    p.report("x", steps[i].force);
    EXPECT_EQ(sent.size() - before, steps[i].sent ? 1u : 0u);
  }
  // Forced and without a file, this closing event carries the sum of the six 100-byte steps. Its
  // rate is a whole number: 600000 / 740 gives 810.
  p.report(std::nullopt, true);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent.front().transferred, 0u);
  EXPECT_EQ(sent.front().bytes_per_second, 0u);  // no time passed yet
  EXPECT_EQ(sent.front().file, "x");
  const auto& last = sent.back();
  EXPECT_EQ(last.transfer_id, "t1");
  EXPECT_EQ(last.total, 1000u);
  EXPECT_EQ(last.transferred, 600u);
  EXPECT_FALSE(last.file);
  // 600 bytes over 10+100+10+1+0+119-500+1000 = 740 ms since the start.
  EXPECT_EQ(last.bytes_per_second, 600u * 1000 / 740);
}

}  // namespace
}  // namespace quorl::files::transfer
