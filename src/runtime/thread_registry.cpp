/*
 * Counts the threads it starts and, at teardown, waits for that count to reach zero. Each thread
 * holds the shared state through its own pointer, so one that outlives the registry can still
 * count itself off.
 */
#include "runtime/thread_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/logs.hpp"

namespace tevra::runtime {

inline constexpr std::string_view kClosedText = "application en cours d'arrêt : aucun nouveau fil";

void ThreadRegistry::reap_locked() {
  // An ended entry's thread has left its body: its join returns at once.
  std::erase_if(entries_, [](Entry& entry) {
    if (!*entry.ended) return false;
    (void)entry.handle.join();
    return true;
  });
}

Result<void> ThreadRegistry::start(std::string what, std::function<void()> body) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->closed) return std::unexpected(std::string(kClosedText));
  reap_locked();
  auto ended = std::make_shared<bool>(false);
  // The lock is still held here, so a body that returns at once waits in Done until the count is
  // raised and its entry stored; otherwise a count of 0 could be decremented and wrap.
  auto thread = core::spawn_thread({}, [shared = shared_, ended, body = std::move(body)] {
    // Counted off however the body ends, a panic included.
    struct Done {
      Shared& shared;
      bool& ended;
      ~Done() {
        bool last = false;
        {
          std::lock_guard lock(shared.mutex);
          ended = true;
          // With two threads running after the close, the first to end leaves 1 and cancels
          // nothing; the second leaves 0 and releases join_all.
          last = --shared.running == 0 && shared.closed;
        }
        if (last) shared.all_ended.cancel();
      }
    } done{*shared, *ended};
    body();
  });
  if (!thread) return std::unexpected(thread.error());
  ++shared_->running;
  entries_.push_back({std::move(what), std::move(*thread), std::move(ended)});
  return {};
}

core::ThreadStarter ThreadRegistry::starter(std::string what) {
  // Captures `this`, so the starter must not be called once the registry is destroyed.
  return [this, what = std::move(what)](std::function<void()> body) { return start(what, std::move(body)); };
}

std::size_t ThreadRegistry::running() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->running;
}

std::vector<std::string> ThreadRegistry::join_all(Clock& clock, Clock::duration limit) {
  {
    std::unique_lock lock(shared_->mutex);
    shared_->closed = true;
    // Read under the lock that sets `closed`: either nothing is running and all_ended is cancelled
    // below, or the last thread to end sees `closed` and cancels it.
    const bool none = shared_->running == 0;
    lock.unlock();
    shared_->stopping.cancel();
    if (none) shared_->all_ended.cancel();
  }
  (void)clock.block_for(limit, shared_->all_ended);
  std::vector<std::string> overrun;
  std::lock_guard lock(shared_->mutex);
  reap_locked();
  for (auto& entry : entries_) {
    core::append_debug_log(fmt::format("[THREADS] fil « {} » toujours en cours à l'arrêt — abandonné", entry.what));
    overrun.push_back(std::move(entry.what));
  }
  entries_.clear();  // let go
  return overrun;
}

}  // namespace tevra::runtime
