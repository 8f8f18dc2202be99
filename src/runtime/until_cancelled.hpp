#pragma once
// Running a task until a cancellation signal, apart from the signal itself: the race it needs
// brings in Asio's coroutine spawning and parallel groups, which most holders of a signal never use.
#include <expected>

#include "runtime/cancel.hpp"
#include "runtime/detail/race.hpp"

namespace tevra::runtime {

// Runs `op`, cancelling it when `signal` is cancelled first.
template <class T>
Task<std::expected<T, Cancelled>> until_cancelled(const CancelSignal& signal, Task<T> op) {
  auto outcome = co_await detail::unless_stopped(std::move(op), signal.cancelled());
  co_return detail::to_expected<T>(std::move(outcome), Cancelled{});
}

}  // namespace tevra::runtime
