#pragma once
// A cancellation signal shared by the parties of one job: copies share one state; once
// cancelled it stays cancelled. The same signal serves tasks (`cancelled()`, and `until_cancelled`
// in runtime/until_cancelled.hpp), dedicated threads (`Clock::block_for` with a signal) and
// blocking calls such as HTTP requests (`is_cancelled`, `CancelSignal::Callback`).
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/detail/wait_list.hpp"
#include "runtime/task.hpp"

namespace tevra::runtime {

struct Cancelled {};

class CancelSignal {
  struct State;

 public:
  CancelSignal() : state_(std::make_shared<State>()) {}

  void cancel() const {
    // Callbacks run under their own lock, so a callback being removed is never running.
    std::lock_guard callbacks(state_->callbacks_mutex);
    {
      auto lock = state_->waiters.lock();
      if (state_->cancelled) return;
      state_->cancelled = true;
      state_->waiters.wake_all(lock);
    }
    for (auto* callback : state_->callbacks) (*callback)();
  }
  bool is_cancelled() const {
    auto lock = state_->waiters.lock();
    return state_->cancelled;
  }
  // Completes once `cancel` was called (at once when it already was).
  Task<void> cancelled() const {
    return state_->waiters.wait(0, [state = state_] { return state->cancelled; });
  }

  // While it lives, `cancel` calls `on_cancel` (on the cancelling thread; at once, on the
  // constructing thread, when the signal is already cancelled). When the destructor returns the
  // callback has finished and will not run again. `on_cancel` must not cancel or register on the
  // same signal, and must not take a lock that the destroying thread holds.
  class Callback {
   public:
    Callback(const CancelSignal& signal, std::function<void()> on_cancel)
        : state_(signal.state_), on_cancel_(std::move(on_cancel)) {
      std::lock_guard callbacks(state_->callbacks_mutex);
      if (signal.is_cancelled()) {
        on_cancel_();
        return;
      }
      position_ = state_->callbacks.insert(state_->callbacks.end(), &on_cancel_);
      registered_ = true;
    }
    ~Callback() {
      std::lock_guard callbacks(state_->callbacks_mutex);
      if (registered_) state_->callbacks.erase(position_);
    }
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;

   private:
    std::shared_ptr<State> state_;
    std::function<void()> on_cancel_;
    std::list<std::function<void()>*>::iterator position_;
    bool registered_ = false;
  };

 private:
  struct State {
    detail::WaitList<int> waiters;
    bool cancelled = false;  // guarded by the lock of `waiters`
    std::mutex callbacks_mutex;  // taken before the lock of `waiters`
    std::list<std::function<void()>*> callbacks;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tevra::runtime
