/*
 * The returned starter gets its thread from spawn_thread and detaches it, so nobody can join it
 * afterwards.
 */
#include "core/thread_starter.hpp"

#include "core/thread.hpp"

namespace tevra::core {

ThreadStarter detached_thread_starter() {
  return [](std::function<void()> body) -> Result<void> {
    auto thread = spawn_thread({}, std::move(body));
    if (!thread) return std::unexpected(thread.error());
    thread->detach();
    return {};
  };
}

}  // namespace tevra::core
