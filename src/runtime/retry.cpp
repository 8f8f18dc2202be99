/*
 * Repeats a pass until it stops reporting waiting or the passes run out, sleeping between passes
 * for a pause computed from the failure count.
 */
#include "runtime/retry.hpp"

#include <algorithm>

#include "runtime/task.hpp"

namespace tevra::runtime {

Clock::duration retry_delay(const RetrySchedule& schedule, std::size_t failed) {
  auto delay = schedule.first;
  // Stopping at the longest bounds the doubling however large the count: 1s up to 5s gives 1, 2,
  // 4, then 8 cut to 5.
  for (std::size_t n = 1; n < failed && delay < schedule.longest; ++n) delay *= 2;
  return std::min(delay, schedule.longest);
}

Task<PassOutcome> run_retry_series(Clock& clock, RetrySchedule schedule, RetryStart start,
                                   std::function<Task<PassOutcome>()> pass) {
  std::size_t failed = 0;
  // This pause counts as a failure, so the one after the first pass is already the second step.
  if (start == RetryStart::after_pause) co_await clock.sleep_for(retry_delay(schedule, ++failed));
  for (std::size_t passes = 1;; ++passes) {
    const auto outcome = co_await pass();
    if (outcome != PassOutcome::waiting) co_return outcome;
    if (schedule.passes != 0 && passes >= schedule.passes) co_return outcome;
    co_await clock.sleep_for(retry_delay(schedule, ++failed));
  }
}

}  // namespace tevra::runtime
