#include "runtime/async_mutex.hpp"

#include "runtime/detail/wait_list.hpp"
#include "runtime/task.hpp"

namespace tevra::runtime {

struct AsyncMutex::State {
  detail::WaitList<int> waiters;  // one key: first come, first served
  bool locked = false;            // guarded by the lock of `waiters`
};

AsyncMutex::AsyncMutex() : state_(std::make_unique<State>()) {}
AsyncMutex::~AsyncMutex() = default;

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  // When `unlock` wakes us, the lock is already ours: it passes straight to the first waiter.
  co_await state_->waiters.wait(0, [state = state_.get()] { return !std::exchange(state->locked, true); });
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  auto lock = state_->waiters.lock();
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(this);
}

void AsyncMutex::unlock() {
  auto lock = state_->waiters.lock();
  if (!state_->waiters.wake_first(lock)) state_->locked = false;
}

std::size_t AsyncMutex::waiting() const {
  auto lock = state_->waiters.lock();
  return state_->waiters.size(lock);
}

bool AsyncMutex::wait_for_waiting(std::size_t count, std::chrono::milliseconds real_limit) const {
  return state_->waiters.wait_for_waiters(count, real_limit);
}

}  // namespace tevra::runtime
