/*
 * Exercises the runtime with real threads: tasks on two workers, blocking jobs on their own pool,
 * and the path a panic or escaped exception takes out of either. `block_on` carries a task's value
 * or panic back to the test thread, while work started with `spawn` or `spawn_blocking` hands
 * nothing back, so its failures are read from the panic recorder. Thread names tell which pool ran
 * the work.
 */
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <algorithm>

#include "core/panic.hpp"
#include "core/thread.hpp"
#include "runtime/clock.hpp"
#include "tests/runtime/test_support.hpp"

namespace tevra::runtime {
namespace {
using namespace std::chrono_literals;
using testing::PanicRecorder;
using testing::settles;

// Members are destroyed in reverse order, so the recorder's hook stays installed until the runtime
// is gone, and a late panic still finds it alive.
struct RuntimeTest : ::testing::Test {
  PanicRecorder panics;
  Runtime runtime{RuntimeOptions{.worker_threads = 2, .max_blocking_threads = 4}};
};

TEST_F(RuntimeTest, APanicInATaskEndsOnlyThatTaskAndGoesThroughTheHooks) {
  runtime.spawn([]() -> Task<void> {
    core::panic("tâche en échec");
    // The unreachable `co_return` makes the lambda a coroutine; without it the panic would strike
    // inside the call on the test thread, not in the task.
    co_return;
  });
  runtime.spawn([]() -> Task<void> {
    throw std::runtime_error("exception échappée");
    co_return;
  });

  // The runtime goes on running tasks, on the same workers.
  for (int i = 0; i < 4; ++i) {
    auto outcome = runtime.block_on([]() -> Task<int> { co_return 7; });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, 7);
  }
  // Nothing joins the spawned tasks, so the recorder is what tells that both have failed.
  auto seen = panics.wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& panic : seen) EXPECT_EQ(panic.thread, "tevra-runtime-worker");
  std::vector<std::string> messages{seen[0].message, seen[1].message};
  // Two workers may report in either order; sorting makes the comparison independent of it.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"exception échappée", "tâche en échec"}));
}

TEST_F(RuntimeTest, BlockOnGivesThePanicThatEndedTheTask) {
  auto outcome = runtime.block_on([]() -> Task<int> {
    core::panic("perdu");
    co_return 1;
  });
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "perdu");
}

TEST_F(RuntimeTest, RunBlockingRunsTheJobOnABlockingThreadAndResumesWithItsValue) {
  auto outcome = runtime.block_on([&]() -> Task<std::string> {
    auto job = co_await runtime.run_blocking([] { return core::current_thread_name().value_or("?"); });
    co_return job.value_or("panicked");
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, "tevra-blocking");
}

TEST_F(RuntimeTest, RunBlockingHandsArgumentsAndNamedJobsOverWithoutLeakOrDoubleRelease) {
  auto shared = std::make_shared<int>(4);
  auto outcome = runtime.block_on([&]() -> Task<int> {
    // The three jobs take a copied argument (4 * 2 = 8), a named closure (4 + 1 = 5) and a
    // move-only argument (3). A failed job would add -100 and spoil the sum of 16.
    auto doubled = co_await runtime.run_blocking([](const std::shared_ptr<int>& s) { return *s * 2; }, shared);
    auto named = [shared] { return *shared + 1; };
    auto added = co_await runtime.run_blocking(named);
    auto moved_in = co_await runtime.run_blocking([](std::unique_ptr<int>& p) { return *p; }, std::make_unique<int>(3));
    co_return doubled.value_or(-100) + added.value_or(-100) + moved_in.value_or(-100);
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, 8 + 5 + 3);
  // A count of 1 shows that the argument copy and the closure's capture were released by the time
  // the task's result was out.
  EXPECT_EQ(shared.use_count(), 1);
}

TEST_F(RuntimeTest, APanicInABlockingJobIsReportedAndTheAwaitingTaskGoesOn) {
  auto outcome = runtime.block_on([&]() -> Task<std::string> {
    auto failed = co_await runtime.run_blocking([]() -> int { core::panic("conversion impossible"); });
    auto fine = co_await runtime.run_blocking([] { return 3; });
    co_return (failed ? std::string("no panic") : failed.error().message.value_or("?")) + "/" +
        std::to_string(fine.value_or(-1));
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, "conversion impossible/3");
  // Read without waiting: the panic must already be recorded when the awaiting task resumes.
  ASSERT_EQ(panics.seen().size(), 1u);
  EXPECT_EQ(panics.seen()[0].thread, "tevra-blocking");
}

TEST_F(RuntimeTest, BlockingJobsDoNotHoldUpTasks) {
  // Every task worker would be stuck if blocking jobs ran on them.
  std::promise<void> release;
  auto released = release.get_future().share();
  // Three jobs outnumber the two workers yet fit under the limit of four blocking threads. If they
  // did occupy the workers, `block_on` below would not return.
  for (int i = 0; i < 3; ++i) runtime.spawn_blocking([released] { released.wait(); });
  auto outcome = runtime.block_on([]() -> Task<int> { co_return 5; });
  release.set_value();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, 5);
}

TEST_F(RuntimeTest, AnExceptionEscapingASpawnedBlockingJobIsReportedAndThePoolGoesOn) {
  runtime.spawn_blocking([] { throw std::runtime_error("collage raté"); });
  auto outcome = runtime.block_on([&]() -> Task<int> {
    auto job = co_await runtime.run_blocking([] { return 9; });
    co_return job.value_or(-1);
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, 9);
  auto seen = panics.wait_for(1);  // the failed job may still be reporting on its own thread
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "collage raté");
  EXPECT_EQ(seen[0].thread, "tevra-blocking");
}

TEST(RealClockTest, SleepsOnTheMachineClock) {
  Runtime runtime{RuntimeOptions{.worker_threads = 1}};
  auto before = real_clock().now();
  auto outcome = runtime.block_on([]() -> Task<void> { co_await real_clock().sleep_for(2ms); });
  ASSERT_TRUE(outcome.has_value());
  // Just a lower bound is checked, since scheduling can lengthen the measured time but not shorten
  // the sleep.
  EXPECT_GE(real_clock().now() - before, 2ms);
}

}  // namespace
}  // namespace tevra::runtime
