#pragma once
// A child process waited for within a time limit on the injected clock, so that no wait on
// another program lasts for ever and tests run the limit on the manual clock.
#include <chrono>
#include <optional>

#include "vocabulary/result.hpp"
#include "platform/system/child_process.hpp"
#include "runtime/clock.hpp"

namespace tevra::runtime {

// How often a running child is asked whether it has ended.
inline constexpr std::chrono::milliseconds kChildPollInterval{150};

// Blocks the calling thread (never a task's worker) until `child` ends, asking it every
// kChildPollInterval on `clock`: its exit code; nothing once `deadline` has come, the child (with
// the processes it started) then killed and reaped; the system's text when it cannot be asked.
Result<std::optional<int>> wait_child(platform::system::ChildProcess& child, Clock::steady_time deadline, Clock& clock);

}  // namespace tevra::runtime
