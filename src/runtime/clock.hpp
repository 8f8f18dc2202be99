#pragma once
// Time as the program sees it. Everything that reads the time or waits for it takes a
// `Clock&`, so tests can run on a `ManualClock` (runtime/manual_clock.hpp) instead of waiting.
#include <chrono>

#include "runtime/task.hpp"

namespace tevra::runtime {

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

  Task<void> sleep_for(duration length) { return sleep_until(now() + length); }
};

// The machine's clocks; sleeps run on the awaiting task's executor.
class RealClock final : public Clock {
 public:
  steady_time now() const override;
  system_time system_now() const override;
  Task<void> sleep_until(steady_time deadline) override;
};

// The process-wide real clock, for wiring the program together.
Clock& real_clock();

}  // namespace tevra::runtime
