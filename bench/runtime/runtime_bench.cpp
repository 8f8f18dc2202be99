// Costs of the runtime's building blocks, for judging where they may go in hot paths.
// The work runs on the runtime's threads while the benchmark's thread waits, so every figure is
// wall time (UseRealTime): the waiting thread's own CPU time would make each look several times
// cheaper than it is, and would make the library run each case for minutes to gather enough.
#include <benchmark/benchmark.h>

#include <future>

#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time_limit.hpp"

namespace tevra::runtime {
namespace {
using namespace std::chrono_literals;

Runtime& shared_runtime() {
  static Runtime runtime{RuntimeOptions{.worker_threads = 2}};
  return runtime;
}

// Runs `round()` (a coroutine) `state.range(0)` times in one task per benchmark iteration.
template <class Round>
void run_rounds(benchmark::State& state, Round round) {
  auto& runtime = shared_runtime();
  const auto rounds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    (void)runtime.block_on([&]() -> Task<void> {
      for (int i = 0; i < rounds; ++i) co_await round();
    });
  }
  state.SetItemsProcessed(state.iterations() * rounds);
}

// A task spawned from outside and awaited from outside.
void BM_BlockOnEmptyTask(benchmark::State& state) {
  auto& runtime = shared_runtime();
  for (auto _ : state) {
    auto outcome = runtime.block_on([]() -> Task<int> { co_return 1; });
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_BlockOnEmptyTask)->UseRealTime();

// Uncontended lock and unlock inside one task.
void BM_AsyncMutexUncontended(benchmark::State& state) {
  AsyncMutex mutex;
  run_rounds(state, [&]() -> Task<void> { auto guard = co_await mutex.lock(); });
}
BENCHMARK(BM_AsyncMutexUncontended)->Arg(1000)->UseRealTime();

// Values through a channel from one task to another.
void BM_ChannelHandOver(benchmark::State& state) {
  auto& runtime = shared_runtime();
  const auto values = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Channel<int> channel;
    std::promise<long> sum;
    runtime.spawn([&]() -> Task<void> {
      long total = 0;
      while (auto value = co_await channel.receive()) total += *value;
      sum.set_value(total);
    });
    (void)runtime.block_on([&]() -> Task<void> {
      for (int i = 0; i < values; ++i) channel.send(i);
      channel.close();
      co_return;
    });
    benchmark::DoNotOptimize(sum.get_future().get());
  }
  state.SetItemsProcessed(state.iterations() * values);
}
BENCHMARK(BM_ChannelHandOver)->Arg(1000)->UseRealTime();

// The cost a time limit adds around an operation that finishes first.
void BM_TimeLimitAroundReadyOperation(benchmark::State& state) {
  ManualClock clock;
  run_rounds(state, [&]() -> Task<void> {
    auto ready = []() -> Task<int> { co_return 1; };
    benchmark::DoNotOptimize(co_await with_time_limit(clock, 5s, ready()));
  });
}
BENCHMARK(BM_TimeLimitAroundReadyOperation)->Arg(100)->UseRealTime();

// A round trip to the blocking pool and back.
void BM_RunBlockingRoundTrip(benchmark::State& state) {
  run_rounds(state, [&]() -> Task<void> {
    benchmark::DoNotOptimize(co_await shared_runtime().run_blocking([] { return 1; }));
  });
}
BENCHMARK(BM_RunBlockingRoundTrip)->Arg(100)->UseRealTime();

}  // namespace
}  // namespace tevra::runtime
