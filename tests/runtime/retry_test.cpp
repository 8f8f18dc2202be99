/*
 * Checks the pause arithmetic of a retry schedule by itself, then runs whole series against a
 * manual clock. A series blocks a second thread while the test thread plays time: it waits for the
 * pause to be registered, checks its length, then advances the clock by exactly that much.
 */
#include "runtime/retry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace tevra::runtime {
namespace {
using namespace std::chrono_literals;

TEST(RetrySchedule, EachPauseDoublesTheOneBeforeUpToTheLongest) {
  constexpr auto schedule = retry_schedule(30s, 900s);
  // Doubling would make the sixth pause 30 s * 32 = 960 s, so the 900 s ceiling replaces it and
  // holds from there on.
  const Clock::duration expected[] = {30s, 60s, 120s, 240s, 480s, 900s, 900s};
  for (std::size_t failed = 1; failed <= std::size(expected); ++failed)
    EXPECT_EQ(retry_delay(schedule, failed), expected[failed - 1]) << failed;
  EXPECT_EQ(retry_delay(schedule, 1'000'000), 900s) << "no overflow however long the series";
}

TEST(RetrySchedule, ASeriesPausesAfterEachWaitingPassAndEndsOnDoneRefusedOrItsLastPass) {
  struct Case {
    const char* name;
    std::size_t passes;             // bound of the schedule (0: none)
    std::size_t waiting_passes;     // passes that report waiting before the last one
    PassOutcome last;               // what the pass after them reports
    std::size_t passes_made;
    PassOutcome outcome;
  };
  // In the bounded case both permitted passes report waiting, so `last` is never reached and the
  // series ends as waiting.
  const Case cases[] = {
      {"done on the third pass", 0, 2, PassOutcome::done, 3, PassOutcome::done},
      {"refused on the second", 0, 1, PassOutcome::refused, 2, PassOutcome::refused},
      {"bounded to two passes", 2, 5, PassOutcome::done, 2, PassOutcome::waiting},
  };
  Runtime runtime{RuntimeOptions{.worker_threads = 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    std::atomic<std::size_t> made{0};
    const RetrySchedule schedule{10s, 40s, c.passes};
    std::function<Task<PassOutcome>()> pass = [&]() -> Task<PassOutcome> {
      // With two waiting passes, calls 1 and 2 give waiting and call 3 gives `last`.
      co_return ++made > c.waiting_passes ? c.last : PassOutcome::waiting;
    };
    auto outcome = std::async(std::launch::async, [&] {
      return runtime.block_on(run_retry_series(clock, schedule, RetryStart::now, std::move(pass)));
    });
    for (std::size_t n = 1; n < c.passes_made; ++n) {
      // An advance made before the sleep is registered would not count towards it, and the series
      // would stay asleep.
      ASSERT_TRUE(clock.wait_for_sleepers(1));
      EXPECT_EQ(made.load(), n) << "no pass before its pause ends";
      EXPECT_EQ(clock.next_wake(), clock.now() + retry_delay(schedule, n));
      clock.advance(retry_delay(schedule, n));
    }
    const auto result = outcome.get();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.outcome);
    EXPECT_EQ(made.load(), c.passes_made);
    EXPECT_FALSE(clock.next_wake());
  }
}

}  // namespace
}  // namespace tevra::runtime
