/*
 * Checks that a channel hands over values in order and exactly once, and that giving up on a
 * receive leaves it usable. Receivers run as tasks on a real runtime while the test thread sends,
 * closes or cancels; a promise brings the outcome back, waited for with a limit so that a fault
 * fails instead of hanging.
 */
#include "runtime/channel.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "runtime/cancel.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time_limit.hpp"
#include "runtime/until_cancelled.hpp"
#include "tests/runtime/test_support.hpp"

namespace tevra::runtime {
namespace {
using namespace std::chrono_literals;
using testing::kSafetyLimit;
using testing::settles;

struct ChannelTest : ::testing::Test {
  ManualClock clock;
  Runtime runtime{RuntimeOptions{.worker_threads = 2}};
};

TEST_F(ChannelTest, DeliversValuesInOrderThenNoneOnceClosedAndDrained) {
  Channel<std::string> channel;
  std::promise<std::vector<std::string>> received;
  runtime.spawn([&]() -> Task<void> {
    // The loop ends when receive() gives no value, which happens only once the channel is closed
    // and its earlier values are taken.
    std::vector<std::string> values;
    while (auto value = co_await channel.receive()) values.push_back(*value);
    received.set_value(values);
  });
  channel.send("un");
  channel.send("deux");
  channel.send("trois");
  channel.close();
  // The refusal is told by the return value, and the list compared below shows that the value was
  // not queued.
  EXPECT_FALSE(channel.send("après")) << "a closed channel refuses values";
  auto values = received.get_future();
  ASSERT_TRUE(settles(values));
  EXPECT_EQ(values.get(), (std::vector<std::string>{"un", "deux", "trois"}));
}

TEST_F(ChannelTest, EveryValueReachesOneOfSeveralReceivers) {
  constexpr int kValues = 200;
  constexpr int kReceivers = 4;
  Channel<int> channel;
  std::atomic<int> sum{0}, ended{0};
  std::promise<void> all_ended;
  for (int r = 0; r < kReceivers; ++r) {
    runtime.spawn([&]() -> Task<void> {
      while (auto value = co_await channel.receive()) sum += *value;
      if (++ended == kReceivers) all_ended.set_value();
    });
  }
  for (int i = 1; i <= kValues; ++i) channel.send(i);
  channel.close();
  auto done = all_ended.get_future();
  ASSERT_TRUE(settles(done));
  // The sum of 1 to 200 is 20100; one value lost or delivered twice would change it.
  EXPECT_EQ(sum.load(), kValues * (kValues + 1) / 2);
}

TEST_F(ChannelTest, AReceiveCutShortByATimeLimitLosesNoValue) {
  Channel<int> channel;
  ASSERT_TRUE(testing::cut_short_by_time_limit(runtime, clock, 1s, [&] { return channel.receive(); }));

  // Sent after the receive was abandoned: if that receiver were still registered, it would swallow
  // the 5 and try_receive() would find nothing.
  channel.send(5);
  EXPECT_EQ(channel.try_receive(), std::optional<int>(5));
}

TEST_F(ChannelTest, CancellingASignalEndsTheOperationsItGuards) {
  CancelSignal signal;
  Channel<int> never;
  std::promise<bool> cancelled;
  // The signal is captured by value; copies share one state, so cancelling another copy reaches
  // this task.
  runtime.spawn([&, signal]() -> Task<void> {
    auto outcome = co_await until_cancelled(signal, never.receive());
    cancelled.set_value(!outcome.has_value());
  });
  // The guarded receive is waiting once the channel has a receiver; cancel from outside.
  auto copy = signal;
  EXPECT_FALSE(copy.is_cancelled());
  // The task may reach its receive before or after this call; both ways end without a value.
  copy.cancel();
  EXPECT_TRUE(signal.is_cancelled());
  auto result = cancelled.get_future();
  ASSERT_TRUE(settles(result));
  EXPECT_TRUE(result.get());

  // An already cancelled signal stops a new operation at once.
  auto again = runtime.block_on([&]() -> Task<bool> {
    auto outcome = co_await until_cancelled(signal, never.receive());
    co_return !outcome.has_value();
  });
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again);
}

}  // namespace
}  // namespace tevra::runtime
