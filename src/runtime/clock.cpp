#include "runtime/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "runtime/cancel.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/task.hpp"

namespace tevra::runtime {

Task<void> Clock::sleep_for(duration length) { return sleep_until(now() + length); }

Clock::steady_time RealClock::now() const { return std::chrono::steady_clock::now(); }
Clock::system_time RealClock::system_now() const { return std::chrono::system_clock::now(); }

Task<void> RealClock::sleep_until(steady_time deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

bool RealClock::wait_until(steady_time deadline, const CancelSignal* stop) {
  if (!stop) {
    std::this_thread::sleep_until(deadline);
    return false;
  }
  std::mutex mutex;
  std::condition_variable woken;
  bool stopped = false;
  CancelSignal::Callback on_cancel(*stop, [&] {
    std::lock_guard lock(mutex);
    stopped = true;
    woken.notify_all();
  });
  std::unique_lock lock(mutex);
  woken.wait_until(lock, deadline, [&] { return stopped; });
  return stopped;
}

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

ManualClock::ManualClock(system_time start)
    : now_(steady_time(std::chrono::hours(1'000))), system_now_(start) {}

Clock::steady_time ManualClock::now() const {
  auto lock = sleepers_.lock();
  return now_;
}

Clock::system_time ManualClock::system_now() const {
  auto lock = sleepers_.lock();
  return system_now_;
}

Task<void> ManualClock::sleep_until(steady_time deadline) {
  // The test of the deadline and the registration happen under one lock, so an `advance`
  // can never slip between them and leave the sleep waiting for a time already past.
  return sleepers_.wait(deadline, [this, deadline] { return now_ >= deadline; });
}

void ManualClock::advance(duration length) {
  auto lock = sleepers_.lock();
  now_ += length;
  system_now_ += std::chrono::duration_cast<system_time::duration>(length);
  sleepers_.wake_through(lock, now_);
  threads_changed_.notify_all();
}

void ManualClock::set_system_time(system_time time) {
  auto lock = sleepers_.lock();
  system_now_ = time;
}

std::size_t ManualClock::pending_sleeps() const {
  auto lock = sleepers_.lock();
  return sleepers_.size(lock);
}

std::optional<Clock::steady_time> ManualClock::next_wake() const {
  auto lock = sleepers_.lock();
  return sleepers_.first_key(lock);
}

std::size_t ManualClock::blocked_threads() const {
  auto lock = sleepers_.lock();
  return blocked_threads_;
}

bool ManualClock::wait_for_blocked_threads(std::size_t count, std::chrono::milliseconds real_limit) const {
  auto lock = sleepers_.lock();
  return threads_changed_.wait_for(lock, real_limit, [&] { return blocked_threads_ >= count; });
}

bool ManualClock::wait_until(steady_time deadline, const CancelSignal* stop) {
  bool stopped = false;  // guarded by the lock of `sleepers_`
  // Registered before the lock is taken and dropped after it is released: the callback takes it.
  std::optional<CancelSignal::Callback> on_cancel;
  if (stop) {
    on_cancel.emplace(*stop, [this, &stopped] {
      auto lock = sleepers_.lock();
      stopped = true;
      threads_changed_.notify_all();
    });
  }
  auto lock = sleepers_.lock();
  if (!stopped && now_ < deadline) {
    ++blocked_threads_;
    threads_changed_.notify_all();
    threads_changed_.wait(lock, [&] { return stopped || now_ >= deadline; });
    --blocked_threads_;
    threads_changed_.notify_all();
  }
  const bool result = stopped;
  lock.unlock();
  return result;
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_limit) const {
  return sleepers_.wait_for_waiters(count, real_limit);
}

}  // namespace tevra::runtime
