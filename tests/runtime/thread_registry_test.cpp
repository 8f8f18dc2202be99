#include "runtime/thread_registry.hpp"

#include <gtest/gtest.h>

#include <future>

#include "runtime/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/eventually.hpp"

namespace tevra::runtime {
namespace {
using namespace std::chrono_literals;

struct ThreadRegistryTest : ::testing::Test {
  tevra::testing::TempDir logs;
  tevra::testing::ScopedEnv local{"LOCALAPPDATA", logs.path().string()};
  ManualClock clock;
  ThreadRegistry threads;
};

// The teardown waits, on its clock, for a thread still at work, and returns as soon as it ends.
TEST_F(ThreadRegistryTest, TheTeardownWaitsForARunningThreadUntilItEnds) {
  CancelSignal release;
  std::atomic<bool> finished{false};
  ASSERT_TRUE(threads.start("paste", [&] {
    (void)runtime::real_clock().block_for(30s, release);  // held until the test lets it go
    finished = true;
  }));
  auto teardown = std::async(std::launch::async, [&] { return threads.join_all(clock); });
  ASSERT_TRUE(clock.wait_for_blocked_threads(1)) << "the teardown waits on its clock";
  EXPECT_TRUE(threads.stopping().is_cancelled());
  release.cancel();
  EXPECT_TRUE(teardown.get().empty());
  EXPECT_TRUE(finished) << "the thread had ended when the teardown returned";
  EXPECT_EQ(threads.running(), 0u);
  EXPECT_FALSE(threads.start("late", [] {})) << "no thread starts once the teardown has begun";
}

// A thread that overruns the limit is named in the log and let go; the teardown does not wait
// for it beyond the limit.
TEST_F(ThreadRegistryTest, AThreadThatOverrunsTheLimitIsLoggedAndLetGo) {
  CancelSignal release;
  ASSERT_TRUE(threads.start("Word call", [&] { (void)runtime::real_clock().block_for(30s, release); }));
  ASSERT_TRUE(threads.start("quick", [] {}));
  ASSERT_TRUE(tevra::testing::eventually([&] { return threads.running() == 1; }));
  auto teardown = std::async(std::launch::async, [&] { return threads.join_all(clock); });
  ASSERT_TRUE(clock.wait_for_blocked_threads(1));
  clock.advance(kThreadJoinLimit);
  EXPECT_EQ(teardown.get(), std::vector<std::string>{"Word call"});
  const std::string log = tevra::testing::read_debug_log();
  EXPECT_TRUE(log.ends_with("] [THREADS] fil « Word call » toujours en cours à l'arrêt — abandonné\n")) << log;
  EXPECT_EQ(log.find("[THREADS]"), log.rfind("[THREADS]")) << "one line, for the one thread";
  // Let go, the thread still ends cleanly, after the registry's teardown.
  release.cancel();
  EXPECT_TRUE(tevra::testing::eventually([&] { return threads.running() == 0; }));
}

// Long-lived threads end on the registry's signal; ended threads do not pile up.
TEST_F(ThreadRegistryTest, LoopsEndOnTheStoppingSignalAndEndedThreadsAreJoinedAsNewOnesStart) {
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(threads.start("quick", [] {}));
  ASSERT_TRUE(tevra::testing::eventually([&] { return threads.running() == 0; }));
  ASSERT_TRUE(threads.start("watcher", [&, stop = threads.stopping()] {
    while (!clock.block_for(1s, stop)) {
    }
  }));
  ASSERT_TRUE(clock.wait_for_blocked_threads(1));
  auto teardown = std::async(std::launch::async, [&] { return threads.join_all(clock); });
  EXPECT_TRUE(teardown.get().empty());
}

}  // namespace
}  // namespace tevra::runtime
