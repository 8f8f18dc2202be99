#include "runtime/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <future>
#include <vector>

#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time_limit.hpp"
#include "tests/runtime/test_support.hpp"

namespace tevra::runtime {
namespace {
using namespace std::chrono_literals;
using testing::kSafetyLimit;
using testing::settles;

Task<void> yield_once() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

struct AsyncMutexTest : ::testing::Test {
  ManualClock clock;
  Runtime runtime{RuntimeOptions{.worker_threads = 4}};
};

TEST_F(AsyncMutexTest, SerialisesTasksThatHoldItAcrossSuspensions) {
  constexpr int kTasks = 16;
  AsyncMutex mutex;
  std::atomic<int> inside{0}, most_inside{0}, finished{0};
  std::promise<void> all_done;
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn([&]() -> Task<void> {
      for (int round = 0; round < 20; ++round) {
        auto guard = co_await mutex.lock();
        int now = ++inside;
        int seen = most_inside.load();
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
        co_await yield_once();  // other tasks run meanwhile, on other threads too
        --inside;
      }
      if (++finished == kTasks) all_done.set_value();
    });
  }
  auto done = all_done.get_future();
  ASSERT_TRUE(settles(done));
  EXPECT_EQ(most_inside.load(), 1);
}

TEST_F(AsyncMutexTest, HandsTheLockToWaitersInTheOrderTheyAsked) {
  AsyncMutex mutex;
  auto holder = mutex.try_lock();
  ASSERT_TRUE(holder);
  std::mutex order_mutex;
  std::vector<int> order;
  std::promise<void> all_done;
  for (int i = 0; i < 4; ++i) {
    runtime.spawn([&, i]() -> Task<void> {
      auto guard = co_await mutex.lock();
      bool last = false;
      {
        std::lock_guard lock(order_mutex);
        order.push_back(i);
        last = order.size() == 4;
      }
      guard.unlock();  // everything of the test is released before it may end
      if (last) all_done.set_value();
    });
    ASSERT_TRUE(mutex.wait_for_waiting(static_cast<std::size_t>(i + 1), kSafetyLimit));
  }
  holder->unlock();
  auto done = all_done.get_future();
  ASSERT_TRUE(settles(done));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(AsyncMutexTest, AWaitCutShortByATimeLimitLeavesTheLockUsable) {
  AsyncMutex mutex;
  auto holder = mutex.try_lock();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(testing::cut_short_by_time_limit(runtime, clock, 2s, [&] { return mutex.lock(); }));
  EXPECT_EQ(mutex.waiting(), 0u);

  // The abandoned waiter must not swallow the hand-over: the next task gets the lock.
  holder->unlock();
  auto outcome = runtime.block_on([&]() -> Task<bool> {
    auto guard = co_await mutex.lock();
    co_return guard.owns_lock();
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(*outcome);
}

TEST_F(AsyncMutexTest, LockedGivesItsValueOnlyUnderTheLock) {
  Locked<std::vector<int>> cell(std::vector<int>{1});
  auto outcome = runtime.block_on([&]() -> Task<std::size_t> {
    auto access = co_await cell.lock();
    access->push_back(2);
    EXPECT_FALSE(cell.try_lock()) << "the cell is held";
    co_return access->size();
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, 2u);
  EXPECT_TRUE(cell.try_lock());
}

// Ranked locks are taken in rising rank by one task: the right order, locks of other tasks and a
// lock taken again after its release pass; a lock at or below a held rank ends the process,
// before the task waits for it.
TEST_F(AsyncMutexTest, ALockTakenOutOfItsRankOrderEndsTheProcess) {
  // The dying run needs the runtime's threads: a child started afresh, not a fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Checked {
    Checked() { check_lock_order(true); }
    ~Checked() { check_lock_order(was); }
    const bool was = lock_order_checked();
  } checked;
  Locked<int> first(Ranked{1}, 0);
  AsyncMutex second(2);
  Locked<int> unranked(0);
  auto in_order = runtime.block_on([&]() -> Task<int> {
    auto a = co_await first.lock();
    auto b = co_await second.lock();
    auto c = co_await unranked.lock();
    co_return 1;
  });
  ASSERT_TRUE(in_order.has_value());
  auto again = runtime.block_on([&]() -> Task<int> {
    { auto b = co_await second.lock(); }
    auto a = co_await first.lock();  // `second` was released
    co_return 1;
  });
  ASSERT_TRUE(again.has_value());
  // Another task holding the higher rank is no matter of this one.
  auto held = second.try_lock();
  ASSERT_TRUE(held);
  auto other = runtime.block_on([&]() -> Task<int> {
    auto a = co_await first.lock();
    co_return 1;
  });
  ASSERT_TRUE(other.has_value());
  held.reset();
  auto wrong = [&](auto& higher, auto& lower) {
    (void)runtime.block_on([&]() -> Task<int> {
      auto b = co_await higher.lock();
      auto a = co_await lower.lock();
      co_return 1;
    });
  };
  EXPECT_DEATH(wrong(second, first), "lock order violated: a lock of rank 1 taken while holding one of rank 2");
  Locked<int> twin(Ranked{1}, 0);
  EXPECT_DEATH(wrong(first, twin), "lock order violated: a lock of rank 1 taken while holding one of rank 1");
}

}  // namespace
}  // namespace tevra::runtime
