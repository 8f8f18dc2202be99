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

namespace tevra::runtime::testing {

// A real-time bound for waiting on work that should already be done; reaching it is a failure.
inline constexpr std::chrono::seconds kSafetyLimit{10};

template <class T>
bool settles(std::future<T>& future) {
  return future.wait_for(kSafetyLimit) == std::future_status::ready;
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
