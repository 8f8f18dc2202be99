#pragma once
// The one back-off of every retry series of the program (kept takes, kept letters, a chunk's
// record update, the bridge's listener): a pass reports what it found, and the series pauses
// between passes that leave something waiting, each pause twice the one before up to a longest.
// A pause is never zero, so that a peer that keeps failing never gets a busy loop.
#include <chrono>
#include <cstddef>
#include <functional>

#include "runtime/clock.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::runtime {

// What one pass of a series found: nothing left to do, something to try again later, or a
// refusal that trying again would not change (the series ends).
enum class PassOutcome { done, waiting, refused };

struct RetrySchedule {
  Clock::duration first;
  Clock::duration longest;
  // How many passes the series makes at most (0: until a pass reports done or refused).
  std::size_t passes = 0;
};

// A schedule whose pauses are never zero and never shrink; a wrong one stops the build.
consteval RetrySchedule retry_schedule(Clock::duration first, Clock::duration longest, std::size_t passes = 0) {
  if (first <= Clock::duration::zero() || longest < first) throw "a retry pause is positive and the longest is not shorter";
  return RetrySchedule{first, longest, passes};
}

// The pause after the `failed`-th pass in a row that left something waiting (1 for the first).
Clock::duration retry_delay(const RetrySchedule& schedule, std::size_t failed);

// Whether the series starts with a pass or with the first pause.
enum class RetryStart { now, after_pause };

// Runs `pass` until it reports done or refused, or until the schedule's last pass, pausing on
// `clock` after each pass that reports waiting. The last pass's outcome. Make `pass` a named
// object before the call (see runtime/task.hpp).
Task<PassOutcome> run_retry_series(Clock& clock, RetrySchedule schedule, RetryStart start,
                                   std::function<Task<PassOutcome>()> pass);

}  // namespace tevra::runtime
