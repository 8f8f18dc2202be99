#pragma once
// A clock that moves only when told to, for tests: sleeps, blocked threads and time limits on it
// fire when `advance` carries the time past their deadline, without any real waiting.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "runtime/clock.hpp"
#include "runtime/task.hpp"  // its users await its sleeps and pass them on

namespace tevra::runtime {

class ManualClock final : public Clock {
 public:
  // Steady time starts at an arbitrary fixed instant; system time at `start`.
  explicit ManualClock(system_time start = system_time(std::chrono::seconds(1'767'225'600)));  // 2026-01-01 UTC
  ~ManualClock() override;

  steady_time now() const override;
  system_time system_now() const override;
  Task<void> sleep_until(steady_time deadline) override;
  Task<SleepEnd> sleep_until_or_cancel(steady_time deadline) override;

  // Moves both times forward and wakes, in deadline order, every sleep that is now due, and
  // every blocked thread whose deadline has passed.
  void advance(duration length);
  // Sets the wall-clock time alone (a clock change on the machine); sleeps are unaffected.
  void set_system_time(system_time time);

  std::size_t pending_sleeps() const;
  // The deadline of the sleep that wakes first, if any sleep is pending.
  std::optional<steady_time> next_wake() const;
  // From the test's thread: waits (really, up to `real_limit`) until at least `count` tasks
  // sleep on this clock, so that `advance` comes after they started waiting.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_limit = std::chrono::seconds(10)) const;

  // Threads blocked in `block_until` / `block_for` right now.
  std::size_t blocked_threads() const;
  // From the test's thread: waits (really, up to `real_limit`) until at least `count` threads
  // are blocked on this clock.
  bool wait_for_blocked_threads(std::size_t count,
                                std::chrono::milliseconds real_limit = std::chrono::seconds(10)) const;

 protected:
  bool wait_until(steady_time deadline, const CancelSignal* stop) override;

 private:
  // The sleeping tasks' list and the times live in runtime/clock.cpp, away from Asio's headers.
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tevra::runtime
