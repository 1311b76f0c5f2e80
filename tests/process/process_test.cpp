// The child-process runner: what the child gets (arguments, environment, streams, its
// input, no descriptor of ours), what comes back, refusals, and children past their limit,
// killed or left running, reaped either way; awaited or blocking.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <variant>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fixtures/process.hpp"
#include "fixtures/temp_dir.hpp"
#include "process/await.hpp"

namespace quorl::process {
namespace {

using namespace std::chrono_literals;
// Runs coroutines to their end on the test's thread.
class Loop {
 public:
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    std::optional<T> out;
    std::exception_ptr failure;
    boost::asio::co_spawn(io_, std::move(op), [&](std::exception_ptr e, T value) {
      if (e)
        failure = e;
      else
        out.emplace(std::move(value));
    });
    io_.restart();
    io_.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }

 private:
  boost::asio::io_context io_;
};

std::filesystem::path script(const fixtures::TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using fixtures::open_descriptors;

// 'R', 'S', 'Z', ... of a process, or 0 once it is gone entirely.
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Waits until the process is gone (reaped), up to `patience`; false when it is still there.
bool gone_within(pid_t pid, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    if (state_of(pid) == 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return state_of(pid) == 0;
}

// Waits until no more descriptors are open than `count` (a watcher thread lets go of its
// own one just after the child is reaped; children of earlier tests may end meanwhile).
bool descriptors_back_to(std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (open_descriptors() > count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  return open_descriptors() <= count;
}

// The loop's own descriptors (its reactor's) are made on its first wait; one run first
// lets a count of descriptors see only what a run leaves behind.
void warm_up(Loop& loop) {
  Spec spec{"/bin/true"};
  (void)loop.run(run(spec));
}

pid_t read_pid(const std::filesystem::path& file) {
  const auto until = std::chrono::steady_clock::now() + 15s;
  do {
    const std::string text = slurp(file);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < until);
  return -1;
}

TEST(Process, CapturesOutputsAndStatus) {
  fixtures::TempDir dir("quorl-proc");
  const auto tool = script(dir, "tool", "printf 'out:%s|' \"$@\"\nprintf 'err' >&2\nexit 3\n");
  Loop loop;
  Spec spec{tool, {"a b", "", "ж\n"}};
  spec.capture = true;
  auto r = loop.run(run(spec));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->end, Outcome::End::Exited);
  EXPECT_EQ(r->code, 3);
  EXPECT_EQ(r->out, "out:a b|out:|out:ж\n|");
  EXPECT_EQ(r->err, "err");
  EXPECT_FALSE(r->succeeded());
}

TEST(Process, StandardInputIsEmptyAndPathIsReplaced) {
  fixtures::TempDir dir("quorl-proc");
  const auto tool = script(dir, "tool", "/bin/cat\necho \"[$PATH]\"\n");
  Loop loop;
  Spec spec{tool};
  spec.capture = true;
  spec.path_env = "/x:/y";
  auto r = loop.run(run(spec));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->succeeded());
  EXPECT_EQ(r->out, "[/x:/y]\n");
}

TEST(Process, InheritsNoDescriptorOfOurs) {
  fixtures::TempDir dir("quorl-proc");
  // A descriptor made without close-on-exec, as another library might make one.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  const int high = ::dup2(leaky, 77);
  ASSERT_EQ(high, 77);
  const auto tool = script(dir, "tool",
                           "for fd in 3 4 5 6 7 8 9 " + std::to_string(leaky) + " 77; do\n"
                           "  if [ -e /proc/$$/fd/$fd ]; then echo \"open $fd\"; fi\n"
                           "done\n"
                           "ls -l /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | sed 's/.*-> //'\n");
  Loop loop;
  Spec spec{tool};
  spec.capture = true;
  spec.path_env = "/usr/bin:/bin";
  auto r = loop.run(run(spec));
  ::close(leaky);
  ::close(high);
  ASSERT_TRUE(r) << r.error().text();
  // dash keeps the script itself open at descriptor 10 or above, never below.
  EXPECT_EQ(r->out.find("open"), std::string::npos) << r->out;
  EXPECT_TRUE(r->out.starts_with("/dev/null\npipe:")) << r->out;
}

TEST(Process, Refusals) {
  fixtures::TempDir dir("quorl-proc");
  const auto text = dir / "text";
  std::ofstream(text) << "not a program\n";
  ::chmod(text.c_str(), 0644);
  Loop loop;
  struct Case {
    Spec spec;
    std::string message;
  } cases[] = {
      {Spec{"sh", {"-c", "true"}}, "программа задана не полным путём"},
      {Spec{"/bin/echo", {std::string("a\0b", 3)}}, "в аргументе нулевой байт"},
      {Spec{"/no/such/program"}, "нет такого файла или каталога"},
      {Spec{text}, "доступ запрещён"},
  };
  for (auto& c : cases) {
    auto r = loop.run(run(c.spec));
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST(Process, EndBySignal) {
  fixtures::TempDir dir("quorl-proc");
  const auto tool = script(dir, "tool", "kill -TERM $$\nsleep 5\n");
  Loop loop;
  Spec spec{tool};
  spec.path_env = "/usr/bin:/bin";
  auto r = loop.run(run(spec));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->end, Outcome::End::Signalled);
  EXPECT_EQ(r->code, SIGTERM);
  EXPECT_FALSE(r->succeeded());
}

TEST(Process, LeftRunningPastItsLimitAndReapedAfterwards) {
  fixtures::TempDir dir("quorl-proc");
  const auto pid_file = dir / "pid";
  const auto tool = script(dir, "tool", "echo $$ > '" + pid_file.string() + "'\necho partial\n/bin/sleep 4\necho late\n");
  Loop loop;
  warm_up(loop);
  const std::size_t before = open_descriptors();
  Spec spec{tool};
  spec.capture = true;
  spec.limit = 300ms;
  spec.overrun = Spec::Overrun::Leave;
  const auto start = std::chrono::steady_clock::now();
  auto r = loop.run(run(spec));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->end, Outcome::End::TimedOut);
  // Well short of the tool's own end, which it was not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  // Our ends of its streams are closed; only the watcher's note to us stays until it ends.
  EXPECT_LE(open_descriptors(), before + 1);
  const pid_t pid = read_pid(pid_file);
  ASSERT_GT(pid, 0);
  const char state = state_of(pid);
  EXPECT_TRUE(state == 'S' || state == 'R') << "still running, not killed: " << state;
  // Once it ends by itself it is reaped: never a zombie.
  EXPECT_TRUE(gone_within(pid, 15s)) << "state " << state_of(pid);
  EXPECT_TRUE(descriptors_back_to(before));
}

TEST(Process, KilledPastItsLimitAndReaped) {
  fixtures::TempDir dir("quorl-proc");
  const auto pid_file = dir / "pid";
  const auto tool = script(dir, "tool", "echo $$ > '" + pid_file.string() + "'\nexec /bin/sleep 30\n");
  Loop loop;
  Spec spec{tool};
  spec.limit = 300ms;
  auto r = loop.run(run(spec));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->end, Outcome::End::TimedOut);
  const pid_t pid = read_pid(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(gone_within(pid, 15s)) << "state " << state_of(pid);
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Waits until no more threads run than `count` (a watcher ends just after its reaping).
bool threads_back_to(std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (thread_count() > count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  return thread_count() <= count;
}

// Not running any more: gone, or a zombie of a parent that is not us (a grandchild that
// the system's first process reaps when it gets to it).
bool ended_within(pid_t pid, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const char state = state_of(pid);
    if (state == 0 || state == 'Z') return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// A tool that starts a helper of its own and hangs: at the limit, or when the caller goes
// away, the helper goes with it; nothing of ours stays behind.
TEST(Process, KilledWithEverythingItStarted) {
  enum class End { Limit, Cancelled };
  for (End end : {End::Limit, End::Cancelled}) {
    SCOPED_TRACE(end == End::Limit ? "limit" : "cancelled");
    fixtures::TempDir dir("quorl-proc");
    const auto pids = dir / "pids";
    const auto tool = script(dir, "tool",
                             "/bin/sleep 30 </dev/null >/dev/null 2>&1 &\n"
                             "echo $! > '" + pids.string() + ".helper'\n"
                             "echo $$ > '" + pids.string() + "'\n"
                             "/bin/sleep 30\n");
    Loop loop;
    warm_up(loop);
    const std::size_t descriptors = open_descriptors();
    const std::size_t threads = thread_count();
    Spec spec{tool};
    spec.capture = true;
    spec.limit = end == End::Limit ? 500ms : 30s;
    auto racing_timer = [&]() -> boost::asio::awaitable<std::optional<Result<Outcome>>> {
      using namespace boost::asio::experimental::awaitable_operators;
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, end == End::Limit ? 10s : 500ms);
      auto racing = run(spec) || timer.async_wait(boost::asio::use_awaitable);
      auto first = co_await std::move(racing);
      if (first.index() == 0) co_return std::get<0>(std::move(first));
      co_return std::nullopt;
    };
    auto r = loop.run(racing_timer());
    if (end == End::Limit) {
      ASSERT_TRUE(r && *r);
      EXPECT_EQ((*r)->end, Outcome::End::TimedOut);
    } else {
      EXPECT_FALSE(r) << "the caller's timer came first";
    }
    const pid_t pid = read_pid(pids);
    const pid_t helper = read_pid(dir / "pids.helper");
    ASSERT_GT(pid, 0);
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(gone_within(pid, 15s)) << "state " << state_of(pid);
    EXPECT_TRUE(ended_within(helper, 15s)) << "state " << state_of(helper);
    EXPECT_TRUE(descriptors_back_to(descriptors));
    EXPECT_TRUE(threads_back_to(threads));
  }
}

TEST(Process, AGrandchildHoldingTheStreamsIsWaitedForOnlyUpToTheLimit) {
  fixtures::TempDir dir("quorl-proc");
  const auto tool = script(dir, "tool", "/bin/sleep 2 &\necho done\n");
  Loop loop;
  Spec spec{tool};
  spec.capture = true;
  spec.limit = 400ms;
  spec.overrun = Spec::Overrun::Leave;
  auto r = loop.run(run(spec));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->end, Outcome::End::TimedOut);
}

// Output past the mark ends the child and its group at once, both in-stream (a flood)
// and when the flood comes from something it started; what was read stops at the mark.
TEST(Process, OutputPastItsMarkEndsTheGroup) {
  fixtures::TempDir dir("quorl-proc");
  struct Case {
    std::string name;
    std::string body;
  } cases[] = {
      {"the child floods", "exec /usr/bin/yes\n"},
      {"its helper floods the error stream", "/usr/bin/yes >&2 &\nwait\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tool = script(dir, "tool", c.body);
    Loop loop;
    Spec spec{tool};
    spec.capture = true;
    spec.output_limit = 100000;
    spec.limit = 30s;
    const auto began = std::chrono::steady_clock::now();
    auto r = loop.run(run(spec));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->end, Outcome::End::TooLarge);
    EXPECT_LE(r->out.size(), spec.output_limit);
    EXPECT_LE(r->err.size(), spec.output_limit);
    EXPECT_EQ(r->out.size() + r->err.size() >= spec.output_limit, true);
    // Not the limit: the group was ended at the mark.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  }
}

// Asked to, the runner ends what an exited child left running in its group.
TEST(Process, LeftoversEndWithTheChildWhenAsked) {
  for (auto leftovers : {Spec::Leftovers::Leave, Spec::Leftovers::End}) {
    SCOPED_TRACE(leftovers == Spec::Leftovers::End ? "end" : "leave");
    fixtures::TempDir dir("quorl-proc");
    const auto helper_file = dir / "helper";
    const auto tool =
        script(dir, "tool", "/bin/sleep 30 </dev/null >/dev/null 2>&1 &\necho $! > '" + helper_file.string() + "'\n");
    Loop loop;
    Spec spec{tool};
    spec.capture = true;
    spec.leftovers = leftovers;
    auto r = loop.run(run(spec));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->succeeded());
    const pid_t helper = read_pid(helper_file);
    ASSERT_GT(helper, 0);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (state_of(helper) != 0 && state_of(helper) != 'Z' && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    const bool ended = state_of(helper) == 0 || state_of(helper) == 'Z';
    EXPECT_EQ(ended, leftovers == Spec::Leftovers::End);
    if (!ended) ::kill(helper, SIGKILL);
  }
}

TEST(Process, ManyInARowLeaveNothingOpen) {
  fixtures::TempDir dir("quorl-proc");
  const auto tool = script(dir, "tool", "echo \"$1\"\n");
  Loop loop;
  warm_up(loop);
  const std::size_t before = open_descriptors();
  auto many = [&]() -> boost::asio::awaitable<int> {
    int good = 0;
    for (int i = 0; i < 20; ++i) {
      Spec spec{tool, {std::to_string(i)}};
      spec.capture = true;
      auto r = co_await run(spec);
      if (r && r->succeeded() && r->out == std::to_string(i) + "\n") ++good;
    }
    co_return good;
  };
  EXPECT_EQ(loop.run(many()), 20);
  EXPECT_TRUE(descriptors_back_to(before));
}

// Standard input carries the given bytes and then ends; more than a pipe holds is written
// while the outputs are read, and a child need not read it all.
TEST(Process, StandardInputFromTheCaller) {
  fixtures::TempDir dir("quorl-proc");
  const std::string big(1 << 20, 'x');
  struct Case {
    const char* name;
    std::string body;
    std::string input;
    int code;
    std::string out;
  } cases[] = {
      {"echoed", "/bin/cat\n", "пароль\n", 0, "пароль\n"},
      {"empty", "/bin/cat\necho end\n", "", 0, "end\n"},
      {"larger than a pipe", "/bin/cat\n", big, 0, big},
      {"not read", "exit 5\n", big, 5, ""},
      // Something it started keeps the input open and never reads: the wait ends with it.
      {"held", "/bin/sleep 2 >/dev/null 2>&1 &\nexit 0\n", big, 0, ""},
  };
  Loop loop;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Spec spec{script(dir, "tool", c.body)};
    spec.input = c.input;
    spec.capture = true;
    spec.limit = 10s;
    const auto start = std::chrono::steady_clock::now();
    auto r = loop.run(run(spec));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->end, Outcome::End::Exited);
    EXPECT_EQ(r->code, c.code);
    EXPECT_EQ(r->out.size(), c.out.size());
    EXPECT_TRUE(r->out == c.out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
}

// The blocking form is the same runner: it returns what the child did, and a child past
// its limit is killed and already reaped when it returns, leaving nothing open.
TEST(Process, BlockingForm) {
  fixtures::TempDir dir("quorl-proc");
  const auto pid_file = dir / "pid";
  const auto tool = script(dir, "tool",
                           "echo $$ > '" + pid_file.string() + "'\n"
                           "/bin/cat\nprintf 'err' >&2\n"
                           "[ \"$1\" = hang ] && exec /bin/sleep 30\nexit 4\n");
  {
    // The first run makes what stays for the process's life (the ignored SIGPIPE).
    Spec spec{tool, {"quick"}};
    spec.input = "in";
    spec.capture = true;
    auto r = run_blocking(spec);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->end, Outcome::End::Exited);
    EXPECT_EQ(r->code, 4);
    EXPECT_EQ(r->out, "in");
    EXPECT_EQ(r->err, "err");
  }
  const std::size_t descriptors = open_descriptors();
  const std::size_t threads = thread_count();
  Spec spec{tool, {"hang"}};
  spec.input = "in";
  spec.capture = true;
  spec.limit = 300ms;
  auto r = run_blocking(spec);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->end, Outcome::End::TimedOut);
  EXPECT_EQ(r->out, "in");
  const pid_t pid = read_pid(pid_file);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(state_of(pid), 0) << "reaped before the call returns";
  EXPECT_TRUE(descriptors_back_to(descriptors));
  EXPECT_TRUE(threads_back_to(threads));
  auto refused = run_blocking(Spec{"/no/such/program"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "нет такого файла или каталога");
}

}  // namespace
}  // namespace quorl::process
