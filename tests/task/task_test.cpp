// Tasks and the one time limit: a dropped task stops, its end can be awaited, a deadline
// cancels the loser and waits for it, work moved to another strand hands back its value
// and is waited for also when cancelled, an event carries an end from a foreign thread, a
// group lets its ended tasks go and cancels the rest, the blocking pool runs and waits, a
// stop tells its first reason to whoever watches it, also to one that comes late, and runs
// that take one turn never overlap, the background ones merging while one waits.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "task/deadline.hpp"
#include "task/group.hpp"
#include "task/pool.hpp"
#include "task/stop.hpp"
#include "task/task.hpp"
#include "task/turn.hpp"

namespace quorl::task {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sets the flag when the coroutine frame that holds it goes, however it ends.
struct MarkOnExit {
  std::shared_ptr<std::atomic<bool>> flag;
  ~MarkOnExit() { *flag = true; }
};

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Waits `d`, then counts; marks `gone` when its frame ends, also when cancelled.
asio::awaitable<void> sleeper(std::chrono::milliseconds d, std::shared_ptr<std::atomic<int>> count,
                              std::shared_ptr<std::atomic<bool>> gone) {
  MarkOnExit mark{gone};
  co_await sleep_for(d);
  ++*count;
}

// Polls `ready` until it holds or five seconds passed; its last answer.
template <class Ready>
bool eventually(Ready ready) {
  const auto until = Clock::now() + 5s;
  while (!ready() && Clock::now() < until) std::this_thread::sleep_for(1ms);
  return ready();
}

// Runs the loop on the calling thread until nothing is left; the time it took.
std::chrono::milliseconds drain(asio::io_context& io) {
  const auto start = Clock::now();
  io.restart();
  io.run();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(Task, DroppingTheHandleCancelsTheBody) {
  asio::io_context io;
  auto count = std::make_shared<std::atomic<int>>(0);
  auto gone = std::make_shared<std::atomic<bool>>(false);
  {
    Task t = Task::spawn(io.get_executor(), sleeper(1h, count, gone), "sleeper");
    io.run_for(20ms);  // the body is waiting now
    EXPECT_TRUE(t.running());
    EXPECT_FALSE(*gone);
  }
  EXPECT_LT(drain(io), 5s);
  EXPECT_TRUE(*gone);
  EXPECT_EQ(*count, 0);
}

TEST(Task, ReassigningCancelsTheTaskHeldBefore) {
  asio::io_context io;
  auto count = std::make_shared<std::atomic<int>>(0);
  auto first_gone = std::make_shared<std::atomic<bool>>(false);
  auto second_gone = std::make_shared<std::atomic<bool>>(false);
  Task t = Task::spawn(io.get_executor(), sleeper(1h, count, first_gone));
  t = Task::spawn(io.get_executor(), sleeper(10ms, count, second_gone));
  drain(io);
  EXPECT_TRUE(*first_gone);
  EXPECT_TRUE(*second_gone);
  EXPECT_EQ(*count, 1);  // only the second one got to count
  EXPECT_FALSE(t.running());
  t.cancel();  // after the end: nothing happens
  drain(io);
}

TEST(Task, DoneCompletesWhenTheBodyHasEnded) {
  asio::io_context io;
  auto count = std::make_shared<std::atomic<int>>(0);
  auto gone = std::make_shared<std::atomic<bool>>(false);
  Task t = Task::spawn(io.get_executor(), sleeper(30ms, count, gone));
  std::optional<int> seen;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await t.done();
        seen = count->load();
        co_await t.done();  // at once the second time
        Task none;
        co_await none.done();  // and for an empty handle
      },
      asio::detached);
  drain(io);
  EXPECT_EQ(seen, 1);
}

TEST(Task, ABodyThatThrowsEndsTheTask) {
  asio::io_context io;
  Task t = Task::spawn(
      io.get_executor(),
      []() -> asio::awaitable<void> {
        co_await sleep_for(1ms);
        throw std::runtime_error("boom");
      }(),
      "thrower");
  drain(io);
  EXPECT_FALSE(t.running());
}

// Several threads run the loop, as in the server; the handle goes on another thread.
TEST(Task, CancelFromAnotherThreadWhileTheLoopRunsOnSeveral) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (int round = 0; round < 50; ++round) {
    auto count = std::make_shared<std::atomic<int>>(0);
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto t = std::make_unique<Task>(Task::spawn(io.get_executor(), sleeper(1h, count, gone)));
    std::thread([t = std::move(t)]() mutable { t.reset(); }).join();
    const auto until = Clock::now() + 5s;
    while (!*gone && Clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(*gone) << round;
  }
  work.reset();
  for (auto& th : threads) th.join();
}

TEST(Deadline, TheFasterOneWinsAndTheLoserIsCancelledBeforeTheCallReturns) {
  struct Case {
    std::chrono::milliseconds op;
    std::chrono::milliseconds limit;
    bool in_time;
  };
  for (const Case& c : {Case{5ms, 2s, true}, Case{1h, 50ms, false}}) {
    asio::io_context io;
    auto count = std::make_shared<std::atomic<int>>(0);
    auto gone = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::optional<int>> result;
    bool op_gone_at_return = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto op = [](std::chrono::milliseconds d, std::shared_ptr<std::atomic<int>> n,
                       std::shared_ptr<std::atomic<bool>> g) -> asio::awaitable<int> {
            co_await sleeper(d, n, g);
            co_return 42;
          };
          auto limited = with_deadline(op(c.op, count, gone), c.limit);
          result = co_await std::move(limited);
          op_gone_at_return = *gone;
        },
        asio::detached);
    EXPECT_LT(drain(io), 5s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->has_value(), c.in_time);
    if (c.in_time) {
      EXPECT_EQ(**result, 42);
    }
    // Nothing of the call outlives it: the operation has ended when the call returns.
    EXPECT_TRUE(op_gone_at_return);
    EXPECT_EQ(*count, c.in_time ? 1 : 0);
  }
}

TEST(Deadline, AnExceptionOfTheOperationReachesTheCaller) {
  asio::io_context io;
  std::string caught;
  asio::co_spawn(
      io,
      []() -> asio::awaitable<void> {
        auto op = []() -> asio::awaitable<void> {
          co_await sleep_for(1ms);
          throw std::runtime_error("boom");
        };
        auto limited = with_deadline(op(), 1s);
        co_await std::move(limited);
      },
      [&](std::exception_ptr e) {
        try {
          if (e) std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          caught = ex.what();
        }
      });
  drain(io);
  EXPECT_EQ(caught, "boom");
}

TEST(On, RunsOnTheGivenStrandAndResumesTheCallerOnItsOwn) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  auto target = asio::make_strand(io);
  auto home = asio::make_strand(io);
  std::optional<int> value;
  bool op_on_target = false, back_home = false, home_after_throw = false;
  std::string failure;
  auto spawned = asio::co_spawn(
      home,
      [&]() -> asio::awaitable<void> {
        auto op = [&]() -> asio::awaitable<std::unique_ptr<int>> {
          op_on_target = target.running_in_this_thread();
          co_await sleep_for(1ms);
          co_return std::make_unique<int>(42);
        };
        auto moving = on(target, op());
        auto got = co_await std::move(moving);
        value = *got;
        back_home = home.running_in_this_thread();
        try {
          auto failing = on(target, []() -> asio::awaitable<int> {
            co_await sleep_for(1ms);
            throw std::runtime_error("boom");
          }());
          co_await std::move(failing);
        } catch (const std::runtime_error& e) {
          failure = e.what();
        }
        home_after_throw = home.running_in_this_thread();
      },
      asio::use_future);
  spawned.get();
  work.reset();
  for (auto& th : threads) th.join();
  EXPECT_TRUE(op_on_target);
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(back_home);
  EXPECT_EQ(failure, "boom");
  EXPECT_TRUE(home_after_throw);
}

// Work that takes about as long as its limit: the work's end and the caller's cancellation
// keep meeting on four threads. The caller always waits for the work, and neither side touches what the
// other has let go (the sanitizer build sees it when one does).
TEST(On, ACancellationThatMeetsTheEndIsSafeAndTheCallerWaits) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  auto target = asio::make_strand(io);
  std::atomic<int> rounds = 0, in_time = 0, outlived = 0;
  auto spawned = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const auto until = Clock::now() + 2s;
        while (rounds < 2000 && Clock::now() < until) {
          ++rounds;
          auto count = std::make_shared<std::atomic<int>>(0);
          auto gone = std::make_shared<std::atomic<bool>>(false);
          const auto takes = std::chrono::milliseconds(rounds % 3);
          auto limited = with_deadline(on(target, sleeper(takes, count, gone)), 1ms);
          if (co_await std::move(limited)) ++in_time;
          if (!*gone) ++outlived;
        }
      },
      asio::use_future);
  spawned.get();
  work.reset();
  for (auto& th : threads) th.join();
  EXPECT_EQ(outlived, 0) << rounds << " rounds";
  EXPECT_GT(in_time, 0) << rounds << " rounds";
}

TEST(Event, RaisedFromAForeignThreadEndsTheWaitingTask) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  auto ended = std::make_shared<std::atomic<bool>>(false);
  Event event(io.get_executor());
  auto raise = event.raiser();
  Task t = Task::spawn(io.get_executor(), [](Event e, std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<void> {
    MarkOnExit mark{flag};
    co_await e.wait();
  }(std::move(event), ended));
  std::this_thread::sleep_for(20ms);  // time to end wrongly, with nothing raised yet
  EXPECT_FALSE(*ended);
  std::thread([raise] { raise(); }).join();
  const auto until = Clock::now() + 5s;
  while (!*ended && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(*ended);
  // The owner went with the body: raising again does nothing.
  raise();
  work.reset();
  loop.join();
}

// A wait that ends on its own just as its waiter is cancelled (a terminal closed as it
// ended): whichever comes first, the waiter goes on or stops, and nothing the one left
// behind for the other is touched after it is gone (the sanitizer build checks that).
TEST(Event, RaisedAndCancelledAtTheSameTimeOnSeveralThreads) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  // The handles are let go once the loop has stopped: what a handle's end shares with the
  // loop's threads is the task's business, not this test's.
  std::vector<Task> ended;
  for (int round = 0; round < 300; ++round) {
    auto gone = std::make_shared<std::atomic<bool>>(false);
    Event event(io.get_executor());
    auto raise = event.raiser();
    Task holder = Task::spawn(io.get_executor(), sleeper(1h, std::make_shared<std::atomic<int>>(0),
                                                         std::make_shared<std::atomic<bool>>(false)));
    Task t = Task::spawn(io.get_executor(),
                         [](Event e, Task other, std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<void> {
                           MarkOnExit mark{flag};
                           co_await e.wait();
                           // The waiter's slot is used again at once, for another wait.
                           other.cancel();
                           co_await other.done();
                           co_await sleep_for(1ms);
                         }(std::move(event), std::move(holder), gone));
    std::thread raising([raise] { raise(); });
    std::thread cancelling([&t] { t.cancel(); });
    raising.join();
    cancelling.join();
    const auto until = Clock::now() + 5s;
    while (!*gone && Clock::now() < until) std::this_thread::sleep_for(100us);
    ASSERT_TRUE(*gone) << round;
    ended.push_back(std::move(t));
  }
  work.reset();
  for (auto& th : threads) th.join();
  ended.clear();
}

TEST(Event, RaisedBeforeTheWaitIsSeenAtOnce) {
  asio::io_context io;
  Event event(io.get_executor());
  event.raiser()();
  bool waited = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await event.wait();
        waited = true;
      },
      asio::detached);
  EXPECT_LT(drain(io), 5s);
  EXPECT_TRUE(waited);
}

// Short bodies end on their own and leave the group; the long ones stay until the group
// goes, which cancels them.
TEST(Group, EndedTasksLeaveAndDroppingTheGroupCancelsTheRest) {
  asio::io_context io;
  auto count = std::make_shared<std::atomic<int>>(0);
  std::vector<std::shared_ptr<std::atomic<bool>>> long_gone;
  {
    Group group;
    for (int i = 0; i < 3; ++i) {
      auto gone = std::make_shared<std::atomic<bool>>(false);
      group.spawn(io.get_executor(), sleeper(1ms, count, gone), "short");
    }
    drain(io);
    EXPECT_EQ(*count, 3);
    EXPECT_EQ(group.running(), 0u);
    for (int i = 0; i < 2; ++i) {
      long_gone.push_back(std::make_shared<std::atomic<bool>>(false));
      group.spawn(io.get_executor(), sleeper(1h, count, long_gone.back()), "long");
    }
    io.restart();
    io.run_for(20ms);
    EXPECT_EQ(group.running(), 2u);
  }
  EXPECT_LT(drain(io), 5s);
  for (const auto& gone : long_gone) EXPECT_TRUE(*gone);
  EXPECT_EQ(*count, 3);
}

// Tasks started and cancelled from several threads while the loop runs on several.
TEST(Group, SpawnAndCancelFromSeveralThreads) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> loop;
  for (int i = 0; i < 3; ++i) loop.emplace_back([&] { io.run(); });
  auto count = std::make_shared<std::atomic<int>>(0);
  std::vector<std::shared_ptr<std::atomic<bool>>> marks(200);
  for (auto& m : marks) m = std::make_shared<std::atomic<bool>>(false);
  {
    Group group;
    std::vector<std::thread> starters;
    for (int s = 0; s < 4; ++s) {
      starters.emplace_back([&, s] {
        for (int i = s; i < 200; i += 4) {
          group.spawn(io.get_executor(), sleeper(i % 2 == 0 ? 1ms : 1h, count, marks[i]));
          if (i % 50 == 0) group.cancel();
        }
      });
    }
    for (auto& t : starters) t.join();
  }
  for (const auto& m : marks) EXPECT_TRUE(eventually([&] { return m->load(); }));
  work.reset();
  for (auto& t : loop) t.join();
}

TEST(Pool, RunResumesTheCallerAndPassesAnException) {
  asio::io_context io;
  Pool pool(2);
  std::thread::id caller, worker;
  std::string failure;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        caller = std::this_thread::get_id();
        auto running = pool.run([&] { worker = std::this_thread::get_id(); });
        co_await std::move(running);
        EXPECT_EQ(std::this_thread::get_id(), caller);
        try {
          auto failing = pool.run([] { throw std::runtime_error("boom"); });
          co_await std::move(failing);
        } catch (const std::runtime_error& e) {
          failure = e.what();
        }
      },
      asio::detached);
  drain(io);
  EXPECT_NE(worker, std::thread::id());
  EXPECT_NE(worker, caller);
  EXPECT_EQ(failure, "boom");
}

// A poster keeps nothing alive: jobs handed over while the pool lives run (a throwing one
// is logged, not the end of the process), dropping the pool waits for them, and a job
// handed over afterwards is dropped unrun.
TEST(Pool, APosterNeitherKeepsThePoolNorRunsJobsAfterIt) {
  std::atomic<int> ran{0};
  Pool::Post post;
  {
    auto pool = std::make_shared<Pool>(2);
    post = Pool::poster(pool);
    post([] { throw std::runtime_error("boom"); });
    for (int i = 0; i < 20; ++i) {
      post([&] {
        std::this_thread::sleep_for(1ms);
        ++ran;
      });
    }
  }
  EXPECT_EQ(ran, 20);
  post([&] { ++ran; });
  EXPECT_EQ(ran, 20);
}

TEST(Stop, EveryKeptWatchHearsTheFirstReasonOnce) {
  auto stop = std::make_shared<Stop>();
  std::vector<std::string> early, dropped, late;
  auto kept = stop->watch([&](const Error& why) { early.push_back(why.text()); });
  auto gone = stop->watch([&](const Error& why) { dropped.push_back(why.text()); });
  gone.reset();
  EXPECT_FALSE(stop->raised());

  // Raised from another thread, twice: only the first reason counts.
  std::thread raiser([&] {
    stop->raise(Error("first"));
    stop->raise(Error("second"));
  });
  raiser.join();
  EXPECT_TRUE(stop->raised());
  EXPECT_EQ(early, std::vector<std::string>{"first"});
  EXPECT_TRUE(dropped.empty());

  // A watch that comes after the raise hears it at once.
  auto after = stop->watch([&](const Error& why) { late.push_back(why.text()); });
  EXPECT_EQ(late, std::vector<std::string>{"first"});
  EXPECT_EQ(early.size(), 1u);
}

// ---- Turn ---------------------------------------------------------------------------------

// Counts the runs inside the turn at once, and the most there ever were.
struct Inside {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<int> runs{0};
  asio::awaitable<void> run(std::chrono::milliseconds d) {
    const int here = ++now;
    int seen = most.load();
    while (here > seen && !most.compare_exchange_weak(seen, here)) {
    }
    co_await sleep_for(d);
    --now;
    ++runs;
  }
};

TEST(Turn, RunsFromManyStrandsNeverOverlap) {
  asio::io_context io;
  Turn turn(io.get_executor());
  Inside inside;
  Group group;
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    group.spawn(io.get_executor(), [](Turn turn, Inside& inside, std::atomic<int>& done) -> asio::awaitable<void> {
      co_await turn.take([&] { return inside.run(5ms); });
      ++done;
    }(turn, inside, done));
    turn.follow(group, [&] { return inside.run(5ms); }, "follow");
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 8);
  EXPECT_EQ(inside.most, 1);
  EXPECT_GE(inside.runs, 9);  // every take, and at least one of the follows
}

// A burst of asks while a run holds the turn makes one run after it, not one per ask; an
// ask once the line is empty runs again.
TEST(Turn, FollowsThatWaitMergeIntoOne) {
  asio::io_context io;
  Turn turn(io.get_executor());
  Group group;
  int follows = 0;
  asio::steady_timer gate(io, asio::steady_timer::time_point::max());
  asio::co_spawn(io, turn.take([&]() -> asio::awaitable<void> {
    co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
  }), asio::detached);
  io.poll();
  const auto counted = [&]() -> asio::awaitable<void> {
    ++follows;
    co_return;
  };
  for (int i = 0; i < 50; ++i) turn.follow(group, counted, "follow");
  io.poll();
  EXPECT_EQ(follows, 0);
  gate.cancel();
  io.run();
  io.restart();
  EXPECT_EQ(follows, 1);
  turn.follow(group, counted, "follow");
  io.run();
  EXPECT_EQ(follows, 2);
}

// A waiter cancelled in line never runs and the turn passes on; a run that throws passes
// it on too, and its exception reaches its caller.
TEST(Turn, ACancelledWaiterLeavesTheLineAndAThrowingRunPassesTheTurn) {
  asio::io_context io;
  Turn turn(io.get_executor());
  std::vector<std::string> ran;
  asio::steady_timer gate(io, asio::steady_timer::time_point::max());
  asio::co_spawn(io, turn.take([&]() -> asio::awaitable<void> {
    ran.push_back("first");
    co_await gate.async_wait(asio::as_tuple(asio::use_awaitable));
    throw std::runtime_error("boom");
  }), [&](std::exception_ptr e) { ran.push_back(e ? "first threw" : "first ended"); });
  io.poll();
  Task waiting = Task::spawn(io.get_executor(), turn.take([&]() -> asio::awaitable<void> {
    ran.push_back("cancelled");
    co_return;
  }));
  io.poll();
  asio::co_spawn(io, turn.take([&]() -> asio::awaitable<void> {
    ran.push_back("third");
    co_return;
  }), asio::detached);
  io.poll();
  waiting.cancel();
  io.poll();
  EXPECT_FALSE(waiting.running());
  gate.cancel();
  io.run();
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0], "first");
  std::sort(ran.begin() + 1, ran.end());  // the throw's report and the next run race
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "first threw", "third"}));
}

}  // namespace
}  // namespace quorl::task
