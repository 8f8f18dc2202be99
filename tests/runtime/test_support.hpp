#pragma once
// Helpers shared by the runtime tests.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/panic.hpp"
#include "core/thread.hpp"
#include "runtime/manual_clock.hpp"
#include "runtime/runtime.hpp"
#include "runtime/time_limit.hpp"

namespace tevra::runtime::testing {

// A real-time bound for waiting on work that should already be done; reaching it is a failure.
inline constexpr std::chrono::seconds kSafetyLimit{10};

template <class T>
bool settles(std::future<T>& future) {
  return future.wait_for(kSafetyLimit) == std::future_status::ready;
}

// Starts `make_op()` as a task under a time limit of `limit` on `clock`; the future gives
// what the time limit gave.
template <class MakeOp>
auto spawn_timed(Runtime& runtime, Clock& clock, Clock::duration limit, MakeOp make_op) {
  using T = typename std::invoke_result_t<MakeOp&>::value_type;
  std::promise<Timed<T>> promise;
  auto future = promise.get_future();
  runtime.spawn([&clock, limit, make_op, promise = std::move(promise)]() mutable -> Task<void> {
    promise.set_value(co_await with_time_limit(clock, limit, make_op()));
  });
  return future;
}

// Runs `make_op()` under a time limit and lets the limit pass on the manual clock: true when
// the limit fired and the operation was cut short.
template <class MakeOp>
bool cut_short_by_time_limit(Runtime& runtime, ManualClock& clock, Clock::duration limit, MakeOp make_op) {
  auto result = spawn_timed(runtime, clock, limit, std::move(make_op));
  if (!clock.wait_for_sleepers(1)) return false;
  clock.advance(limit);
  return settles(result) && !result.get().has_value();
}

// Records the panics reported while it lives, with the name of the thread that reported each.
class PanicRecorder {
 public:
  struct Seen {
    std::string message;
    std::string thread;
  };

  PanicRecorder() {
    previous_ = core::set_panic_hook([this](const core::PanicInfo& info) {
      std::lock_guard lock(mutex_);
      seen_.push_back({info.message.value_or("<none>"), core::current_thread_name().value_or("<none>")});
      changed_.notify_all();
    });
  }
  ~PanicRecorder() { core::set_panic_hook(std::move(previous_)); }

  // The panics seen once `count` were reported (or the safety limit passed).
  std::vector<Seen> wait_for(std::size_t count) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kSafetyLimit, [&] { return seen_.size() >= count; });
    return seen_;
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  core::PanicHook previous_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Seen> seen_;
};

}  // namespace tevra::runtime::testing
