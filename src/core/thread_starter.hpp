#pragma once
// How a long-lived service starts its detached threads. The program uses real threads; a caller
// that must know when the thread is gone, or what happens when none can be made, passes its own.
#include <functional>

#include "vocabulary/result.hpp"

namespace tevra::core {

// Starts `body` on a new detached thread; fails with the system's text when none can be made.
using ThreadStarter = std::function<Result<void>(std::function<void()> body)>;

// Unnamed threads with the default stack (core::spawn_thread), detached.
ThreadStarter detached_thread_starter();

}  // namespace tevra::core
