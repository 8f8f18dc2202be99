/*
 * Cancellation happens once, under two locks: one serialises cancelling with adding and removing
 * callbacks, the other guards the flag and the suspended tasks. `cancel` sets the flag and wakes
 * the tasks, then runs the callbacks. A callback registered after that runs at once in its
 * constructor and is never listed.
 */
#include "runtime/cancel.hpp"

#include <mutex>
#include <utility>

#include "runtime/detail/wait_list.hpp"
#include "runtime/task.hpp"

namespace tevra::runtime {

struct CancelSignal::State {
  detail::WaitList<int> waiters;
  bool cancelled = false;      // guarded by the lock of `waiters`
  std::mutex callbacks_mutex;  // taken before the lock of `waiters`
  // Points into living Callback objects, which therefore cannot be copied or moved; a list keeps
  // each one's iterator valid while others come and go.
  std::list<std::function<void()>*> callbacks;
};

CancelSignal::CancelSignal() : state_(std::make_shared<State>()) {}

void CancelSignal::cancel() const {
  // Callbacks run under their own lock, so a callback being removed is never running.
  std::lock_guard callbacks(state_->callbacks_mutex);
  {
    auto lock = state_->waiters.lock();
    // A repeated cancel ends here, so no callback runs twice.
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->waiters.wake_all(lock);
  }
  for (auto* callback : state_->callbacks) (*callback)();
}

bool CancelSignal::is_cancelled() const {
  auto lock = state_->waiters.lock();
  return state_->cancelled;
}

Task<void> CancelSignal::cancelled() const {
  return state_->waiters.wait(0, [state = state_] { return state->cancelled; });
}

CancelSignal::Callback::Callback(const CancelSignal& signal, std::function<void()> on_cancel)
    : state_(signal.state_), on_cancel_(std::move(on_cancel)) {
  // Held across the test and the insertion: a `cancel` falling between them would miss this
  // callback.
  std::lock_guard callbacks(state_->callbacks_mutex);
  if (signal.is_cancelled()) {
    on_cancel_();
    return;
  }
  position_ = state_->callbacks.insert(state_->callbacks.end(), &on_cancel_);
  registered_ = true;
}

CancelSignal::Callback::~Callback() {
  std::lock_guard callbacks(state_->callbacks_mutex);
  if (registered_) state_->callbacks.erase(position_);
}

}  // namespace tevra::runtime
