#pragma once
// The threads of one application that run on their own (the target lane's worker, a Word call, a
// watcher, the close save, the microphone's readers): started through the registry, they are
// accounted for until they end, and the application's teardown waits for them, within a time
// limit, before the process goes on to destroy its static objects.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/thread.hpp"
#include "core/thread_starter.hpp"
#include "runtime/cancel.hpp"
#include "runtime/clock.hpp"
#include "vocabulary/result.hpp"

namespace tevra::runtime {

// How long the teardown waits, in all, for the application's threads to end.
inline constexpr std::chrono::seconds kThreadJoinLimit{5};

class ThreadRegistry {
 public:
  ThreadRegistry() = default;
  ThreadRegistry(const ThreadRegistry&) = delete;
  ThreadRegistry& operator=(const ThreadRegistry&) = delete;
  // Threads still registered are let go (as detached threads).
  ~ThreadRegistry() = default;

  // Starts `body` on a thread named `what` (in the overrun line of the teardown). Fails with the
  // system's text when no thread can be made, and once the teardown has begun.
  Result<void> start(std::string what, std::function<void()> body);
  // The same as a starter, for the services that take one.
  core::ThreadStarter starter(std::string what);

  // Threads started and not ended yet.
  std::size_t running() const;
  // Cancelled when the teardown begins: the loops of long-lived threads end on it.
  const CancelSignal& stopping() const { return shared_->stopping; }

  // Refuses new threads, cancels `stopping`, then waits until every started thread has ended or `limit` has passed on
  // `clock`; joins the ended ones and logs each one still running ("[THREADS] ..."), which is let
  // go. Returns the names of those. A second call finds nothing to wait for.
  std::vector<std::string> join_all(Clock& clock, Clock::duration limit = kThreadJoinLimit);

 private:
  // What the threads share with the registry: a thread let go at the teardown may outlive it.
  struct Shared {
    std::mutex mutex;
    std::size_t running = 0;
    bool closed = false;
    CancelSignal stopping;
    // Cancelled once the teardown has begun and no thread is running.
    CancelSignal all_ended;
  };
  struct Entry {
    std::string what;
    core::JoinHandle handle;
    std::shared_ptr<bool> ended;  // under the shared lock
  };
  void reap_locked();

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::vector<Entry> entries_;  // under the shared lock
};

}  // namespace tevra::runtime
