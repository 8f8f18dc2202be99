#pragma once
// How a long-lived service starts its threads. The program starts them through the application's
// thread registry (runtime/thread_registry.hpp); a caller that must know when the thread is gone,
// or what happens when none can be made, passes its own.
#include <functional>

#include "vocabulary/result.hpp"

namespace tevra::core {

// Starts `body` on a new thread; fails with the system's text when none can be made.
using ThreadStarter = std::function<Result<void>(std::function<void()> body)>;

}  // namespace tevra::core
