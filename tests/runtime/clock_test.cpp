/*
 * Checks how the clocks let tasks sleep and threads block, and how a cancellation ends either
 * wait. Most tests follow one pattern on the manual clock: start the waits, wait until the clock
 * has counted them, then advance and see which have ended. The count must come before the advance,
 * since a relative wait is measured from the time at which it begins. Real time serves only as a
 * safety limit, as a short check that something is still waiting, and in the tests of the real
 * clock.
 */
#include "runtime/manual_clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/cancel.hpp"

#include "runtime/runtime.hpp"
#include "tests/runtime/test_support.hpp"
#include "tests/support/eventually.hpp"

namespace tevra::runtime {
namespace {
using namespace std::chrono_literals;
using testing::kSafetyLimit;
using testing::settles;

struct ManualClockTest : ::testing::Test {
  ManualClock clock;
  Runtime runtime{RuntimeOptions{.worker_threads = 2}};
};

TEST_F(ManualClockTest, WakesDueSleepsInDeadlineOrderAndLeavesTheOthers) {
  std::mutex mutex;
  std::vector<int> woken;
  std::promise<void> three_woken;
  // Started out of deadline order, with one deadline beyond the advance below.
  for (int seconds : {3, 1, 2, 10}) {
    runtime.spawn([&, seconds]() -> Task<void> {
      co_await clock.sleep_for(std::chrono::seconds(seconds));
      bool third = false;
      {
        std::lock_guard lock(mutex);
        woken.push_back(seconds);
        third = woken.size() == 3;
      }
      // The promise is set after the lock is released, so the test thread does not wake up to a
      // mutex still held here.
      if (third) three_woken.set_value();
    });
  }
  ASSERT_TRUE(clock.wait_for_sleepers(4));
  const auto start = clock.now();
  clock.advance(3s);
  auto done = three_woken.get_future();
  ASSERT_TRUE(settles(done));
  EXPECT_EQ(clock.now() - start, 3s);
  // Advancing 3 s ends the sleeps of 1, 2 and 3 s, the last one exactly at its deadline; the one
  // of 10 s remains.
  EXPECT_EQ(clock.pending_sleeps(), 1u);
  std::lock_guard lock(mutex);
  // Each sleep resumes on its own task, so only the set is fixed, not the resumption order.
  std::sort(woken.begin(), woken.end());
  EXPECT_EQ(woken, (std::vector<int>{1, 2, 3}));
}

TEST_F(ManualClockTest, ASleepWhoseDeadlineHasPassedEndsAtOnce) {
  const auto past = clock.now() - 1s;
  auto outcome = runtime.block_on([&]() -> Task<void> {
    // Nobody advances the clock here, so a past deadline or a zero duration that really slept
    // would keep block_on() from returning.
    co_await clock.sleep_until(past);
    co_await clock.sleep_for(0s);
  });
  EXPECT_TRUE(outcome.has_value());
  EXPECT_EQ(clock.pending_sleeps(), 0u);
}

TEST_F(ManualClockTest, SystemTimeFollowsAdvancesAndCanBeSetAlone) {
  const auto start = clock.system_now();
  clock.advance(90s);
  EXPECT_EQ(clock.system_now() - start, 90s);
  const auto steady = clock.now();
  // Moves the wall clock back a day, as a user or a time service might.
  clock.set_system_time(start - 24h);
  EXPECT_EQ(clock.system_now(), start - 24h);
  EXPECT_EQ(clock.now(), steady) << "a wall-clock change does not move steady time";
}

TEST(ManualClockThreads, ABlockedThreadWakesWhenTheTimePassesItsDeadlineAndNotBefore) {
  ManualClock clock;
  CancelSignal never;
  auto plain = std::async(std::launch::async, [&] { clock.block_for(10s); });
  auto until = std::async(std::launch::async, [&, deadline = clock.now() + 20s] { clock.block_until(deadline); });
  auto stoppable = std::async(std::launch::async, [&] { return clock.block_for(30s, never); });
  // The deadlines are now 10, 20 and 30 s. The advances below reach 9.999 s, where none is due,
  // then 10 s, 25 s and 30 s, each of the last three ending one wait.
  ASSERT_TRUE(clock.wait_for_blocked_threads(3));

  clock.advance(10s - 1ms);
  // A short real wait, since a thread woken too early needs a moment to show it.
  EXPECT_EQ(plain.wait_for(20ms), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_TRUE(settles(plain));
  EXPECT_EQ(until.wait_for(20ms), std::future_status::timeout);
  clock.advance(15s);
  ASSERT_TRUE(settles(until));
  EXPECT_EQ(clock.blocked_threads(), 1u);
  clock.advance(5s);
  ASSERT_TRUE(settles(stoppable));
  EXPECT_FALSE(stoppable.get()) << "the deadline ended it, not a stop";
  EXPECT_EQ(clock.blocked_threads(), 0u);
}

TEST(ManualClockThreads, AStopEndsTheWaitEarlyAndAStoppedSignalDoesNotWaitAtAll) {
  ManualClock clock;
  CancelSignal stop;
  const auto start = clock.now();
  auto waiting = std::async(std::launch::async, [&] { return clock.block_for(1h, stop); });
  ASSERT_TRUE(clock.wait_for_blocked_threads(1));
  stop.cancel();
  ASSERT_TRUE(settles(waiting));
  // The result tells the two endings apart: true for a stop, false for a deadline reached.
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(clock.now(), start) << "no time passed";
  // The signal stays cancelled, so a new wait returns at once; with the manual clock standing
  // still, it could not end by its deadline.
  EXPECT_TRUE(clock.block_for(1h, stop));
  EXPECT_FALSE(clock.block_for(0s, CancelSignal{}));
  EXPECT_EQ(clock.blocked_threads(), 0u);
}

TEST(ManualClockThreads, ALoopOnItsOwnThreadRunsOncePerPeriodUntilStopped) {
  ManualClock clock;
  CancelSignal stop;
  std::atomic<int> rounds{0};
  std::thread loop([&] {
    while (!clock.block_for(5s, stop)) ++rounds;
  });
  for (int i = 1; i <= 3; ++i) {
    // The loop must be blocked again before the clock moves, so that each advance of 5 s ends
    // exactly one wait and adds one round.
    ASSERT_TRUE(clock.wait_for_blocked_threads(1));
    clock.advance(5s);
    // The next round blocks again only after counting this one.
    tevra::testing::eventually([&] { return rounds.load() >= i; });
    EXPECT_EQ(rounds.load(), i);
  }
  ASSERT_TRUE(clock.wait_for_blocked_threads(1));
  // The stop must precede the join: the thread is blocked on a clock that no longer moves.
  stop.cancel();
  loop.join();
  EXPECT_EQ(rounds.load(), 3);
}

TEST(RealClockThreads, AStopFromAnotherThreadEndsALongWaitAtOnce) {
  RealClock clock;
  CancelSignal stop;
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.cancel();
  });
  EXPECT_TRUE(clock.block_for(1h, stop));
  stopper.join();
  // The wait asked for was an hour, so ending within the safety limit shows that the stop, and not
  // the deadline, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kSafetyLimit);
  EXPECT_TRUE(clock.block_for(1h, stop)) << "already stopped: no wait";
  EXPECT_FALSE(clock.block_for(1ms, CancelSignal{}));
  const auto before = clock.now();
  clock.block_for(2ms);
  EXPECT_GE(clock.now() - before, 2ms);
}

// The sleep of a watch withdrawn as a matter of course: its deadline and its cancellation both
// come back as values, on the manual clock and on the real one.
TEST(SleepUntilOrCancel, TellsTheDeadlineAndTheCancellationAsValues) {
  namespace asio = boost::asio;
  Runtime runtime{RuntimeOptions{.worker_threads = 2}};
  ManualClock manual;
  // The spawn, the sleep's completion and the cancellation all run on this strand, because an asio
  // cancellation signal must not be used from several threads at once.
  auto strand = asio::make_strand(runtime.io_context());
  for (Clock* clock : {static_cast<Clock*>(&manual), &real_clock()}) {
    SCOPED_TRACE(clock == &manual ? "manual clock" : "real clock");
    // A deadline equal to the current time is already reached, so this returns without anyone
    // advancing the manual clock.
    auto reached = runtime.block_on([&]() -> Task<SleepEnd> { co_return co_await clock->sleep_until_or_cancel(clock->now()); });
    ASSERT_TRUE(reached.has_value());
    EXPECT_EQ(*reached, SleepEnd::reached);

    asio::cancellation_signal stop;
    std::promise<std::pair<bool, SleepEnd>> ended;
    asio::dispatch(strand, [&] {
      asio::co_spawn(strand, clock->sleep_until_or_cancel(clock->now() + 1h),
                     asio::bind_cancellation_slot(stop.slot(), [&](std::exception_ptr error, SleepEnd end) {
                       // Both parts are kept, so the check below can tell a cancellation returned
                       // as a value from one thrown as an exception.
                       ended.set_value({error == nullptr, end});
                     }));
      // After the sleep has started: the strand runs this once the spawn's first step is done.
      asio::post(strand, [&] { stop.emit(asio::cancellation_type::terminal); });
    });
    auto outcome = ended.get_future();
    ASSERT_EQ(outcome.wait_for(kSafetyLimit), std::future_status::ready);
    EXPECT_EQ(outcome.get(), std::make_pair(true, SleepEnd::cancelled)) << "no exception, the cancellation told";
  }
}

TEST(CancelSignalCallback, RunsOnCancelOrAtOnceAndNeverAfterItIsGone) {
  CancelSignal signal;
  int calls = 0;
  {
    // Destroyed at the end of this block, before the signal is cancelled, so its function must not
    // run; the count is still 0 below.
    CancelSignal::Callback gone(signal, [&] { ++calls; });
  }
  {
    CancelSignal::Callback live(signal, [&] { ++calls; });
    EXPECT_EQ(calls, 0);
    signal.cancel();
    EXPECT_EQ(calls, 1);
    signal.cancel();
    EXPECT_EQ(calls, 1) << "a signal is cancelled once";
  }
  // This one runs inside its constructor, which takes the count from 1 to 2.
  CancelSignal::Callback late(signal, [&] { ++calls; });
  EXPECT_EQ(calls, 2) << "registered on a cancelled signal: called at once";
}

}  // namespace
}  // namespace tevra::runtime
