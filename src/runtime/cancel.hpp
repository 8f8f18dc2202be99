#pragma once
// A cancellation signal shared by the parties of one job: copies share one state; once
// cancelled it stays cancelled.
#include <expected>
#include <memory>

#include "runtime/detail/race.hpp"
#include "runtime/detail/wait_list.hpp"

namespace tevra::runtime {

struct Cancelled {};

class CancelSignal {
 public:
  CancelSignal() : state_(std::make_shared<State>()) {}

  void cancel() const {
    auto lock = state_->waiters.lock();
    state_->cancelled = true;
    state_->waiters.wake_all(lock);
  }
  bool is_cancelled() const {
    auto lock = state_->waiters.lock();
    return state_->cancelled;
  }
  // Completes once `cancel` was called (at once when it already was).
  Task<void> cancelled() const {
    return state_->waiters.wait(0, [state = state_] { return state->cancelled; });
  }

 private:
  struct State {
    detail::WaitList<int> waiters;
    bool cancelled = false;  // guarded by the lock of `waiters`
  };
  std::shared_ptr<State> state_;
};

// Runs `op`, cancelling it when `signal` is cancelled first.
template <class T>
Task<std::expected<T, Cancelled>> until_cancelled(const CancelSignal& signal, Task<T> op) {
  auto outcome = co_await detail::unless_stopped(std::move(op), signal.cancelled());
  co_return detail::to_expected<T>(std::move(outcome), Cancelled{});
}

}  // namespace tevra::runtime
