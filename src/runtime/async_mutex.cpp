#include "runtime/async_mutex.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/detail/wait_list.hpp"
#include "runtime/task.hpp"

namespace tevra::runtime {

struct AsyncMutex::State {
  detail::WaitList<int> waiters;  // one key: first come, first served
  bool locked = false;            // guarded by the lock of `waiters`
};

namespace {

#ifdef NDEBUG
constexpr bool kCheckedByDefault = false;
#else
constexpr bool kCheckedByDefault = true;
#endif
std::atomic<bool> order_checked{kCheckedByDefault};

// The ranked locks held now, each with the task that took it. A handful at a time: a list.
struct Held {
  boost::asio::any_io_executor task;
  const AsyncMutex* mutex;
  LockRank rank;
};
std::mutex held_mutex;
std::vector<Held> held;  // guarded by held_mutex

// Before `task` waits for a lock of `rank`: it must hold no lock of that rank or above (a wait in
// the wrong order is where two tasks would deadlock).
void check_order(const boost::asio::any_io_executor& task, LockRank rank) {
  std::lock_guard lock(held_mutex);
  for (const auto& h : held) {
    if (h.task == task && h.rank >= rank) {
      std::fprintf(stderr, "lock order violated: a lock of rank %u taken while holding one of rank %u\n", rank,
                   h.rank);
      std::fflush(stderr);
      std::abort();
    }
  }
}

void note_taken(const boost::asio::any_io_executor& task, const AsyncMutex* mutex, LockRank rank) {
  std::lock_guard lock(held_mutex);
  held.push_back({task, mutex, rank});
}

void note_released(const AsyncMutex* mutex) {
  std::lock_guard lock(held_mutex);
  std::erase_if(held, [&](const Held& h) { return h.mutex == mutex; });
}

}  // namespace

void check_lock_order(bool on) { order_checked.store(on); }
bool lock_order_checked() { return order_checked.load(); }

AsyncMutex::AsyncMutex() : state_(std::make_unique<State>()) {}
AsyncMutex::AsyncMutex(LockRank rank) : state_(std::make_unique<State>()), rank_(rank) {}
AsyncMutex::~AsyncMutex() = default;

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  std::optional<boost::asio::any_io_executor> task;
  if (rank_ != 0 && order_checked.load(std::memory_order_relaxed)) {
    task = co_await boost::asio::this_coro::executor;
    check_order(*task, rank_);
  }
  auto guard = try_lock();
  if (!guard) {
    // When `unlock` wakes us, the lock is already ours: it passes straight to the first waiter.
    co_await state_->waiters.wait(0, [state = state_.get()] { return !std::exchange(state->locked, true); });
    guard.emplace(Guard(this));
  }
  if (task) note_taken(*task, this, rank_);
  co_return std::move(*guard);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  auto lock = state_->waiters.lock();
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(this);
}

void AsyncMutex::unlock() {
  if (rank_ != 0 && order_checked.load(std::memory_order_relaxed)) note_released(this);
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
