#pragma once
// A time limit around any awaitable, measured on an injected clock.
#include <expected>

#include "runtime/clock.hpp"
#include "runtime/detail/race.hpp"

namespace tevra::runtime {

// The time limit passed before the operation finished; the operation was cancelled.
struct Elapsed {
  Clock::duration limit{};
};

template <class T>
using Timed = std::expected<T, Elapsed>;

// Runs `op`, cancelling it when `limit` passes on `clock` first. The limit counts from the
// moment the result is awaited. An exception of `op` propagates unchanged.
template <class T>
Task<Timed<T>> with_time_limit(Clock& clock, Clock::duration limit, Task<T> op) {
  auto outcome = co_await detail::unless_stopped(std::move(op), clock.sleep_for(limit));
  co_return detail::to_expected<T>(std::move(outcome), Elapsed{limit});
}

}  // namespace tevra::runtime
