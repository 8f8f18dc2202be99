#pragma once
// A clock that moves only when told to, for tests: sleeps and time limits on it fire when
// `advance` carries the time past their deadline, without any real waiting.
#include <chrono>
#include <cstddef>

#include "runtime/clock.hpp"
#include "runtime/detail/wait_list.hpp"

namespace tevra::runtime {

class ManualClock final : public Clock {
 public:
  // Steady time starts at an arbitrary fixed instant; system time at `start`.
  explicit ManualClock(system_time start = system_time(std::chrono::seconds(1'767'225'600)));  // 2026-01-01 UTC

  steady_time now() const override;
  system_time system_now() const override;
  Task<void> sleep_until(steady_time deadline) override;

  // Moves both times forward and wakes, in deadline order, every sleep that is now due.
  void advance(duration length);
  // Sets the wall-clock time alone (a clock change on the machine); sleeps are unaffected.
  void set_system_time(system_time time);

  std::size_t pending_sleeps() const;
  // From the test's thread: waits (really, up to `real_limit`) until at least `count` tasks
  // sleep on this clock, so that `advance` comes after they started waiting.
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_limit = std::chrono::seconds(10)) const;

 private:
  detail::WaitList<steady_time> sleepers_;
  // Guarded by the lock of `sleepers_`.
  steady_time now_;
  system_time system_now_;
};

}  // namespace tevra::runtime
