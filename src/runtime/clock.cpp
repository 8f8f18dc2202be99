/*
 * Gives tasks and threads their waits on either real or manual time. The real clock uses Asio
 * timers for tasks and thread sleeps or a condition variable for threads. On the manual clock
 * steady time stands still until `advance`; sleeping tasks wait in a list keyed by deadline,
 * blocked threads on a condition variable, both under the list's lock. A test therefore first
 * waits until its sleepers or blocked threads have registered, then advances.
 */
#include "runtime/clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "runtime/cancel.hpp"
#include "runtime/detail/wait_list.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/task.hpp"

namespace tevra::runtime {

// The deadline is fixed when this is called, not when the returned task is first awaited.
Task<void> Clock::sleep_for(duration length) { return sleep_until(now() + length); }

Clock::steady_time RealClock::now() const { return std::chrono::steady_clock::now(); }
Clock::system_time RealClock::system_now() const { return std::chrono::system_clock::now(); }

// The general form learns of a cancelled sleep from the exception `sleep_until` throws; both
// clocks here override it to read the error code instead, without a throw.
Task<SleepEnd> Clock::sleep_until_or_cancel(steady_time deadline) {
  try {
    co_await sleep_until(deadline);
  } catch (const boost::system::system_error&) {
    co_return SleepEnd::cancelled;
  }
  co_return SleepEnd::reached;
}

Task<void> RealClock::sleep_until(steady_time deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

Task<SleepEnd> RealClock::sleep_until_or_cancel(steady_time deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  const auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return ec ? SleepEnd::cancelled : SleepEnd::reached;
}

// True only when `stop` ended the wait; without a signal the result is always false.
bool RealClock::wait_until(steady_time deadline, const CancelSignal* stop) {
  if (!stop) {
    // Until the deadline by this clock: a steady clock's sleep_until is one sleep_for, which
    // Windows may end a fraction of a millisecond early.
    for (auto left = deadline - now(); left > duration::zero(); left = deadline - now()) std::this_thread::sleep_for(left);
    return false;
  }
  std::mutex mutex;
  std::condition_variable woken;
  bool stopped = false;
  // Declared after the mutex, condition variable and flag it uses, so its destructor, which waits
  // for a running callback, comes before theirs.
  CancelSignal::Callback on_cancel(*stop, [&] {
    std::lock_guard lock(mutex);
    stopped = true;
    woken.notify_all();
  });
  // Locked only after registering: on an already cancelled signal the constructor runs the
  // callback on this thread, and it locks the same mutex.
  std::unique_lock lock(mutex);
  // The flag is tested before the first wait, so a stop that came during registration returns at
  // once, even with the deadline far off.
  woken.wait_until(lock, deadline, [&] { return stopped; });
  return stopped;
}

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

struct ManualClock::State {
  detail::WaitList<steady_time> sleepers;
  // Guarded by the lock of `sleepers`.
  steady_time now;
  system_time system_now;
  // Counts threads really waiting in `wait_until`; one whose deadline has passed or whose signal
  // is already cancelled never enters it.
  std::size_t blocked_threads = 0;
  // Signalled, under that lock, when the time moves, a stop arrives or a thread blocks or leaves.
  std::condition_variable threads_changed;
};

ManualClock::ManualClock(system_time start) : state_(std::make_unique<State>()) {
  state_->now = steady_time(std::chrono::hours(1'000));
  state_->system_now = start;
}

ManualClock::~ManualClock() = default;

Clock::steady_time ManualClock::now() const {
  auto lock = state_->sleepers.lock();
  return state_->now;
}

Clock::system_time ManualClock::system_now() const {
  auto lock = state_->sleepers.lock();
  return state_->system_now;
}

Task<void> ManualClock::sleep_until(steady_time deadline) {
  // The test of the deadline and the registration happen under one lock, so an `advance`
  // can never slip between them and leave the sleep waiting for a time already past.
  return state_->sleepers.wait(deadline, [this, deadline] { return state_->now >= deadline; });
}

Task<SleepEnd> ManualClock::sleep_until_or_cancel(steady_time deadline) {
  const auto [ec] = co_await state_->sleepers.wait(deadline, [this, deadline] { return state_->now >= deadline; },
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return ec ? SleepEnd::cancelled : SleepEnd::reached;
}

// Moves both times together, then wakes what has come due: after an advance of 200 ms a sleep due
// at 100 ms ends, while one due at 300 ms stays in the list.
void ManualClock::advance(duration length) {
  auto lock = state_->sleepers.lock();
  state_->now += length;
  // The system clock may count in coarser ticks than the steady one; the cast drops the remainder.
  state_->system_now += std::chrono::duration_cast<system_time::duration>(length);
  state_->sleepers.wake_through(lock, state_->now);
  state_->threads_changed.notify_all();
}

// Wakes nobody, since deadlines are on the steady time, which stays put.
void ManualClock::set_system_time(system_time time) {
  auto lock = state_->sleepers.lock();
  state_->system_now = time;
}

std::size_t ManualClock::pending_sleeps() const {
  auto lock = state_->sleepers.lock();
  return state_->sleepers.size(lock);
}

std::optional<Clock::steady_time> ManualClock::next_wake() const {
  auto lock = state_->sleepers.lock();
  return state_->sleepers.first_key(lock);
}

std::size_t ManualClock::blocked_threads() const {
  auto lock = state_->sleepers.lock();
  return state_->blocked_threads;
}

// The limit runs on real time, so a test whose thread never blocks gets false instead of hanging.
bool ManualClock::wait_for_blocked_threads(std::size_t count, std::chrono::milliseconds real_limit) const {
  auto lock = state_->sleepers.lock();
  return state_->threads_changed.wait_for(lock, real_limit, [&] { return state_->blocked_threads >= count; });
}

bool ManualClock::wait_until(steady_time deadline, const CancelSignal* stop) {
  bool stopped = false;  // guarded by the lock of `state_->sleepers`
  // Registered before the lock is taken and dropped after it is released: the callback takes it.
  std::optional<CancelSignal::Callback> on_cancel;
  if (stop) {
    on_cancel.emplace(*stop, [this, &stopped] {
      auto lock = state_->sleepers.lock();
      stopped = true;
      state_->threads_changed.notify_all();
    });
  }
  auto lock = state_->sleepers.lock();
  if (!stopped && state_->now < deadline) {
    ++state_->blocked_threads;
    // Tells `wait_for_blocked_threads` of the new count. The wait below releases the lock, so
    // `advance` can get in only once this thread is waiting.
    state_->threads_changed.notify_all();
    // One condition variable serves several kinds of news, so each wake-up tests again whether it
    // concerns this thread.
    state_->threads_changed.wait(lock, [&] { return stopped || state_->now >= deadline; });
    --state_->blocked_threads;
    state_->threads_changed.notify_all();
  }
  // Copied under the lock, as the callback may still set the flag once it is released. When stop
  // and deadline have both come, the stop wins.
  const bool result = stopped;
  lock.unlock();
  return result;
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_limit) const {
  return state_->sleepers.wait_for_waiters(count, real_limit);
}

}  // namespace tevra::runtime
