/*
 * Polls a child process on the given clock until it ends, cannot be asked or outlives its
 * deadline.
 */
#include "runtime/child_deadline.hpp"

namespace tevra::runtime {

Result<std::optional<int>> wait_child(platform::system::ChildProcess& child, Clock::steady_time deadline,
                                      Clock& clock) {
  for (;;) {
    auto ended = child.try_wait();
    if (!ended) return std::unexpected(std::move(ended.error()));
    if (*ended) return *ended;
    // Tested after asking, so an exit seen at the deadline still gives its code. With 200 ms
    // allowed, polls fall at 0, 150 and 300 ms: the kill comes at 300.
    if (clock.now() >= deadline) {
      (void)child.kill();
      (void)child.wait();
      return std::optional<int>{};
    }
    clock.block_for(kChildPollInterval);
  }
}

}  // namespace tevra::runtime
