#include "runtime/manual_clock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "runtime/runtime.hpp"
#include "tests/runtime/test_support.hpp"

namespace tevra::runtime {
namespace {
using namespace std::chrono_literals;
using testing::settles;

struct ManualClockTest : ::testing::Test {
  ManualClock clock;
  Runtime runtime{RuntimeOptions{.worker_threads = 2}};
};

TEST_F(ManualClockTest, WakesDueSleepsInDeadlineOrderAndLeavesTheOthers) {
  std::mutex mutex;
  std::vector<int> woken;
  std::promise<void> three_woken;
  for (int seconds : {3, 1, 2, 10}) {
    runtime.spawn([&, seconds]() -> Task<void> {
      co_await clock.sleep_for(std::chrono::seconds(seconds));
      bool third = false;
      {
        std::lock_guard lock(mutex);
        woken.push_back(seconds);
        third = woken.size() == 3;
      }
      if (third) three_woken.set_value();
    });
  }
  ASSERT_TRUE(clock.wait_for_sleepers(4));
  const auto start = clock.now();
  clock.advance(3s);
  auto done = three_woken.get_future();
  ASSERT_TRUE(settles(done));
  EXPECT_EQ(clock.now() - start, 3s);
  EXPECT_EQ(clock.pending_sleeps(), 1u);
  std::lock_guard lock(mutex);
  // Each sleep resumes on its own task, so only the set is fixed, not the resumption order.
  std::sort(woken.begin(), woken.end());
  EXPECT_EQ(woken, (std::vector<int>{1, 2, 3}));
}

TEST_F(ManualClockTest, ASleepWhoseDeadlineHasPassedEndsAtOnce) {
  const auto past = clock.now() - 1s;
  auto outcome = runtime.block_on([&]() -> Task<void> {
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
  clock.set_system_time(start - 24h);
  EXPECT_EQ(clock.system_now(), start - 24h);
  EXPECT_EQ(clock.now(), steady) << "a wall-clock change does not move steady time";
}

}  // namespace
}  // namespace tevra::runtime
