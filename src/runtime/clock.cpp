#include "runtime/clock.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/manual_clock.hpp"

namespace tevra::runtime {

Clock::steady_time RealClock::now() const { return std::chrono::steady_clock::now(); }
Clock::system_time RealClock::system_now() const { return std::chrono::system_clock::now(); }

Task<void> RealClock::sleep_until(steady_time deadline) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, deadline);
  co_await timer.async_wait(boost::asio::use_awaitable);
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
}

void ManualClock::set_system_time(system_time time) {
  auto lock = sleepers_.lock();
  system_now_ = time;
}

std::size_t ManualClock::pending_sleeps() const {
  auto lock = sleepers_.lock();
  return sleepers_.size(lock);
}

bool ManualClock::wait_for_sleepers(std::size_t count, std::chrono::milliseconds real_limit) const {
  return sleepers_.wait_for_waiters(count, real_limit);
}

}  // namespace tevra::runtime
