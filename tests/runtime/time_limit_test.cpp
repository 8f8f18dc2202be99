#include "runtime/time_limit.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/channel.hpp"
#include "runtime/detail/run_on.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "tests/runtime/test_support.hpp"

namespace tevra::runtime {
namespace {
using namespace std::chrono_literals;
using testing::settles;

struct TimeLimitTest : ::testing::Test {
  ManualClock clock;
  Runtime runtime{RuntimeOptions{.worker_threads = 2}};
};

TEST_F(TimeLimitTest, FiresWhenTheManualClockPassesTheLimitWithoutRealWaiting) {
  Channel<int> never;
  auto result = testing::spawn_timed(runtime, clock, 5s, [&] { return never.receive(); });

  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(4999ms);
  EXPECT_EQ(clock.pending_sleeps(), 1u) << "the limit must not fire before it is reached";
  clock.advance(1ms);

  ASSERT_TRUE(settles(result));
  auto outcome = result.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().limit, 5s);
  EXPECT_EQ(clock.pending_sleeps(), 0u);
}

TEST_F(TimeLimitTest, GivesTheValueWhenTheOperationFinishesFirstAndCancelsTheSleep) {
  Channel<int> values;
  auto result = testing::spawn_timed(runtime, clock, 5s, [&] { return values.receive(); });

  ASSERT_TRUE(clock.wait_for_sleepers(1));
  values.send(42);

  ASSERT_TRUE(settles(result));
  auto outcome = result.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(**outcome, 42);
  EXPECT_EQ(clock.pending_sleeps(), 0u) << "the time limit's sleep is cancelled with the race";
}

TEST_F(TimeLimitTest, PassesAnExceptionOfTheOperationOnInsteadOfWaitingForTheLimit) {
  std::promise<std::string> done;
  auto result = done.get_future();
  auto failing = []() -> Task<int> {
    throw std::runtime_error("refused");
    co_return 0;
  };
  runtime.spawn([&]() -> Task<void> {
    try {
      (void)co_await with_time_limit(clock, 5s, failing());
      done.set_value("no exception");
    } catch (const std::runtime_error& e) {
      done.set_value(e.what());
    }
  });

  ASSERT_TRUE(settles(result));
  EXPECT_EQ(result.get(), "refused");
}

TEST_F(TimeLimitTest, WrapsVoidOperations) {
  EXPECT_TRUE(testing::cut_short_by_time_limit(runtime, clock, 1s, [&] { return clock.sleep_for(2s); }));
}

// An operation on another strand under a time limit on the real clock that ends at about the
// same moment as the operation: the limit's cancellation must never reach the operation once it
// has ended there (it calls the stop instead), and the caller resumes after the operation.
TEST(RunOn, ATimeLimitRacingTheOperationsOwnEndOnAnotherStrandNeverReachesIt) {
  Runtime runtime{RuntimeOptions{.worker_threads = 4}};
  auto elsewhere = boost::asio::make_strand(runtime.io_context());
  std::atomic<int> stops = 0;
  for (int round = 0; round < 500; ++round) {
    auto outcome = runtime.block_on([&]() -> Task<Timed<int>> {
      auto op = []() -> Task<int> {
        co_await real_clock().sleep_for(50us);
        co_return 7;
      };
      auto stop = [&stops] { ++stops; };
      co_return co_await with_time_limit(real_clock(), 50us, detail::run_on(elsewhere, op(), stop));
    });
    ASSERT_TRUE(outcome) << "round " << round;
    // The stop does not end this operation: it finishes and its value is kept.
    ASSERT_TRUE(*outcome) << "round " << round;
    EXPECT_EQ(**outcome, 7);
  }
  RecordProperty("stops", stops.load());
}

}  // namespace
}  // namespace tevra::runtime
