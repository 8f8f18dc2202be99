#pragma once
// Time as the program sees it. Everything that reads the time or waits for it takes a
// `Clock&`, so tests can run on a `ManualClock` (runtime/manual_clock.hpp) instead of waiting.
#include <chrono>

#include "runtime/task_fwd.hpp"

namespace tevra::runtime {

class CancelSignal;

// How a sleep ended: its deadline came, or it was cancelled first.
enum class SleepEnd { reached, cancelled };

class Clock {
 public:
  using steady_time = std::chrono::steady_clock::time_point;
  using system_time = std::chrono::system_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  // Monotonic time, for measuring intervals.
  virtual steady_time now() const = 0;
  // Wall-clock time, for dates shown or stored.
  virtual system_time system_now() const = 0;
  // Completes once `now()` has reached `deadline` (at once when it already has). Honours
  // cancellation: a cancelled sleep ends with a `boost::system::system_error`.
  virtual Task<void> sleep_until(steady_time deadline) = 0;

  Task<void> sleep_for(duration length);
  // The same sleep, its cancellation told as a value rather than thrown: for a sleep that is
  // cancelled as a matter of course (a watch withdrawn each time its writer goes idle), where an
  // exception each time costs the threads it runs on. The base form catches what `sleep_until`
  // throws; the program's clocks override it without any exception.
  virtual Task<SleepEnd> sleep_until_or_cancel(steady_time deadline);

  // For loops on threads of their own (never from a task: these block the calling thread).
  // Blocks until `now()` has reached `deadline`.
  void block_until(steady_time deadline) { wait_until(deadline, nullptr); }
  void block_for(duration length) { block_until(now() + length); }
  // Blocks until `deadline` or until `stop` is cancelled, whichever comes first, and says
  // whether `stop` is cancelled (then at once when it already was):
  //   while (!clock.block_for(period, stop)) poll();
  bool block_until(steady_time deadline, const CancelSignal& stop) { return wait_until(deadline, &stop); }
  bool block_for(duration length, const CancelSignal& stop) { return block_until(now() + length, stop); }

 protected:
  // The blocking wait under both forms; `stop` may be null. True when `stop` is cancelled.
  virtual bool wait_until(steady_time deadline, const CancelSignal* stop) = 0;
};

// The machine's clocks; sleeps run on the awaiting task's executor.
class RealClock final : public Clock {
 public:
  steady_time now() const override;
  system_time system_now() const override;
  Task<void> sleep_until(steady_time deadline) override;
  Task<SleepEnd> sleep_until_or_cancel(steady_time deadline) override;

 protected:
  bool wait_until(steady_time deadline, const CancelSignal* stop) override;
};

// The process-wide real clock, for wiring the program together.
Clock& real_clock();

}  // namespace tevra::runtime
