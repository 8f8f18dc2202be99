#include "runtime/async_mutex.hpp"

namespace tevra::runtime {

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto guard = try_lock()) co_return std::move(*guard);
  // When `unlock` wakes us, the lock is already ours: it passes straight to the first waiter.
  co_await waiters_.wait(0, [this] { return !std::exchange(locked_, true); });
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  auto lock = waiters_.lock();
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

void AsyncMutex::unlock() {
  auto lock = waiters_.lock();
  if (!waiters_.wake_first(lock)) locked_ = false;
}

std::size_t AsyncMutex::waiting() const {
  auto lock = waiters_.lock();
  return waiters_.size(lock);
}

}  // namespace tevra::runtime
