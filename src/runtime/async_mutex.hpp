#pragma once
// An asynchronous, non-reentrant lock: a task waiting for it is suspended, its thread goes on
// running other tasks. Waiters get the lock in the order they asked for it. A wait can be
// cancelled (a time limit around `lock()`); the lock then goes to the next waiter.
//
// The waiting list lives in runtime/async_mutex.cpp, so holders of a lock do not parse Asio; a unit
// that awaits `lock()` includes runtime/task.hpp.
#include <chrono>
#include <coroutine>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/task_fwd.hpp"

namespace tevra::runtime {

// A lock's place in the order in which one task may hold locks together: a task that holds a
// lock of rank r takes only locks of higher ranks. Rank 0 (the default) is outside the order.
// With the check on, a task that takes a lock at or below a rank it holds ends the process
// with both ranks on the standard error stream. The check is on in debug builds (without
// NDEBUG); a test switches it on and off. Each task (each `Runtime::spawn`, its own strand) is
// told apart by its executor; `try_lock` and a guard moved to another task are not followed.
using LockRank = unsigned;
void check_lock_order(bool on);
bool lock_order_checked();

class AsyncMutex {
 public:
  // Holds the lock until destroyed, moved from or unlocked.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex();
  explicit AsyncMutex(LockRank rank);
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<Guard> lock();
  std::optional<Guard> try_lock();
  // Tasks waiting for the lock now.
  std::size_t waiting() const;
  bool wait_for_waiting(std::size_t count, std::chrono::milliseconds real_limit) const;

 private:
  void unlock();

  struct State;
  std::unique_ptr<State> state_;
  LockRank rank_ = 0;
};

// Ranks a `Locked` value's lock: `Locked<T>(Ranked{3}, value...)`.
struct Ranked {
  LockRank rank;
};

// A value behind its own async lock.
template <class T>
class Locked {
 public:
  class Access {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Locked;
    Access(AsyncMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    AsyncMutex::Guard guard_;
    T* value_;
  };

  template <class... Args>
  explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}
  template <class... Args>
  explicit Locked(Ranked rank, Args&&... args) : mutex_(rank.rank), value_(std::forward<Args>(args)...) {}

  Task<Access> lock() { return lock_for(mutex_, &value_); }
  std::optional<Access> try_lock() {
    auto guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return Access(std::move(*guard), &value_);
  }
  // Waits (really, up to `real_limit`) until at least `count` tasks wait for the lock.
  bool wait_for_waiting(std::size_t count, std::chrono::milliseconds real_limit) const {
    return mutex_.wait_for_waiting(count, real_limit);
  }

 private:
  // The coroutine awaits through a template parameter, so its `co_await` is checked only where
  // `lock()` is used: this header sees the task type only declared (runtime/task_fwd.hpp), and a
  // unit that awaits the lock includes runtime/task.hpp.
  template <class Mutex>
  static Task<Access> lock_for(Mutex& mutex, T* value) {
    co_return Access(co_await mutex.lock(), value);
  }

  AsyncMutex mutex_;
  T value_;
};

}  // namespace tevra::runtime
