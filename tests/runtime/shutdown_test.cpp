#include <gtest/gtest.h>

#include <future>

#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "tests/runtime/test_support.hpp"

namespace tevra::runtime {
namespace {
using namespace std::chrono_literals;
using testing::kSafetyLimit;

// Clocks, locks and channels often outlive the runtime whose tasks wait on them (they sit in
// the application state); its end must drop those tasks cleanly and leave the objects usable.
TEST(RuntimeShutdownTest, DropsTasksStillWaitingOnObjectsThatOutliveIt) {
  ManualClock clock;
  AsyncMutex mutex;
  Channel<int> channel;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  AsyncMutex other;
  std::promise<void> job_may_end;
  std::shared_future<void> job_released = job_may_end.get_future().share();
  {
    Runtime runtime{RuntimeOptions{.worker_threads = 2}};
    runtime.spawn([&]() -> Task<void> {
      // Holds `other` while it sleeps: dropping the task must release it.
      auto guard = co_await other.lock();
      co_await clock.sleep_for(1h);
    });
    runtime.spawn([&]() -> Task<void> { co_await clock.sleep_for(2h); });
    runtime.spawn([&]() -> Task<void> { auto guard = co_await mutex.lock(); });
    runtime.spawn([&]() -> Task<void> { (void)co_await channel.receive(); });
    runtime.spawn([&]() -> Task<void> {
      (void)co_await runtime.run_blocking([](std::shared_future<void>& released) { released.wait(); }, job_released);
    });
    ASSERT_TRUE(clock.wait_for_sleepers(2));
    ASSERT_TRUE(mutex.wait_for_waiting(1, kSafetyLimit));
    job_may_end.set_value();
  }
  EXPECT_EQ(clock.pending_sleeps(), 0u);
  EXPECT_EQ(mutex.waiting(), 0u);
  EXPECT_TRUE(other.try_lock());

  // Nothing of the dead runtime is touched any more.
  clock.advance(3h);
  held->unlock();
  EXPECT_TRUE(channel.send(1));
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace tevra::runtime
