#pragma once
// Work a task hands to the main thread (creating or closing a window, say), awaited without
// holding a worker thread meanwhile.
#include <functional>

#include "vocabulary/result.hpp"
#include "platform/shell/shell.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::app {

// Runs `work` on the main thread and resumes the task once it has run there. Fails with "the
// event loop has ended" when the main thread will never run it. Bound the wait with
// runtime::with_time_limit: work that has not started when the limit passes never runs (work that
// has started finishes). `work` must own what it uses; a job that owns captures is made in a
// statement of its own, not inside the co_await expression (see runtime/task.hpp).
runtime::Task<Result<void>> on_main_thread(platform::shell::AppHandle app, std::move_only_function<void()> work);

}  // namespace tevra::app
