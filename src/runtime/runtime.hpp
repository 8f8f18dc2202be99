#pragma once
// The asynchronous runtime: tasks run on one io_context shared by a few worker threads;
// blocking work (a wait for the target lane, a conversion, a matching) runs on a separate pool of
// threads so it never holds up the tasks. A panic or an exception that ends a task or a blocking job goes through
// the panic hooks and ends only that task or job.
#include <cstddef>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/panic.hpp"
#include "core/thread.hpp"
#include "runtime/cancel.hpp"
#include "runtime/task.hpp"

namespace boost::asio {
class io_context;
}

namespace tevra::runtime {

// Blocking jobs beyond this many at once wait for a free thread.
inline constexpr std::size_t kMaxBlockingThreads = 64;

struct RuntimeOptions {
  std::size_t worker_threads = 0;  // 0: one per processor, at least two
  std::size_t max_blocking_threads = kMaxBlockingThreads;
};

// What a blocking job or a task awaited from outside gives: its value, or the panic that ended it.
template <class T>
using Outcome = std::expected<T, core::PanicInfo>;

namespace detail {
template <class F, class R = std::invoke_result_t<F&>>
Outcome<R> call_guarded(F& job) {
  std::optional<Outcome<R>> out;
  auto panic = core::run_guarded([&] {
    if constexpr (std::is_void_v<R>) {
      job();
      out.emplace();
    } else {
      out.emplace(job());
    }
  });
  if (panic) return std::unexpected(std::move(*panic));
  return std::move(*out);
}

// A blocking job's value and the one-shot signal, fired once the value is stored, that its task
// awaits: a signal's lock orders the store before the task's read.
template <class R>
struct BlockingCall {
  CancelSignal done;
  std::optional<Outcome<R>> result;  // written before `done` fires, read after
};

// Keeps a coroutine lambda, and so its captures, alive for as long as its coroutine runs.
template <class F>
auto keep_alive(F f) -> std::invoke_result_t<F&> {
  co_return co_await f();
}

template <class T>
Task<void> deliver(Task<T> task, std::promise<Outcome<T>> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise.set_value({});
    } else {
      promise.set_value(co_await std::move(task));
    }
  } catch (...) {
    promise.set_value(std::unexpected(core::report_escaped_exception(std::current_exception())));
  }
}
}  // namespace detail

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops the workers (tasks still suspended are dropped) and waits for running blocking jobs.
  // Must not run on one of this runtime's own threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // For I/O objects (sockets, timers) whose operations the tasks await. Start tasks with
  // `spawn`, not with co_spawn on this context: a task's own parts (the two sides of a time
  // limit) then never run at the same time on two workers.
  boost::asio::io_context& io_context();

  // Starts `task` on its own strand; nobody waits for it. A panic or an exception that ends it
  // goes through the panic hooks; the runtime goes on.
  void spawn(Task<void> task);
  // The same for a callable giving the task, typically a coroutine lambda: the callable is kept
  // alive until the task ends, so its captures stay valid (calling a capturing coroutine lambda
  // in place would leave its coroutine with dangling captures).
  template <class F>
    requires std::is_invocable_r_v<Task<void>, std::decay_t<F>&>
  void spawn(F&& make_task) {
    spawn(detail::keep_alive(std::decay_t<F>(std::forward<F>(make_task))));
  }

  // Hands `job` to the blocking pool; nobody waits for it.
  void spawn_blocking(std::move_only_function<void()> job);

  // Runs `job(args...)` on the blocking pool and resumes the awaiting task with its value, or
  // with the panic that ended it. The job starts when the result is awaited. Cancelling the
  // wait (a time limit) does not stop the job, whose value is then dropped.
  //
  // g++ 12 destroys twice a lambda with owning captures that is created inside a `co_await`
  // expression (see runtime/task.hpp), which is where this is called. So a temporary job must
  // own nothing: give the values it needs as `args` (moved into the job, which gets them by reference):
  //   co_await runtime.run_blocking([](State& s) { return s.convert(); }, std::move(state));
  // A named job (an lvalue, made in a statement of its own) may own what it likes; it is copied.
  template <class F, class... Args>
  Task<Outcome<std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>>> run_blocking(F&& job,
                                                                                             Args&&... args) {
    static_assert(std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::decay_t<F>>,
                  "a temporary blocking job must not own its captures: pass them as arguments "
                  "(g++ 12 destroys owning lambdas made inside co_await twice)");
    using R = std::invoke_result_t<std::decay_t<F>&, std::decay_t<Args>&...>;
    auto call = std::make_shared<detail::BlockingCall<R>>();
    std::move_only_function<void()> work = [call, job = std::decay_t<F>(std::forward<F>(job)),
                                            ... args = std::decay_t<Args>(std::forward<Args>(args))]() mutable {
      auto bound = [&]() -> R { return std::invoke(job, args...); };
      call->result.emplace(detail::call_guarded(bound));
      call->done.cancel();
    };
    return await_blocking(std::move(call), std::move(work));
  }

  // Runs `task` to its end, blocking the calling thread, which must not be one of this
  // runtime's workers (that would panic: the workers could all end up waiting).
  template <class F>
    requires std::is_invocable_v<std::decay_t<F>&>
  auto block_on(F&& make_task) {
    return block_on(detail::keep_alive(std::decay_t<F>(std::forward<F>(make_task))));
  }
  template <class T>
  Outcome<T> block_on(Task<T> task) {
    ensure_not_on_worker();
    std::promise<Outcome<T>> promise;
    auto future = promise.get_future();
    spawn(detail::deliver(std::move(task), std::move(promise)));
    try {
      return future.get();
    } catch (const std::future_error&) {
      return std::unexpected(core::PanicInfo{"task dropped: the runtime stopped", __FILE__, __LINE__});
    }
  }

  // Whether the calling thread is one of this runtime's task workers.
  bool on_worker_thread() const;

 private:
  template <class R>
  Task<Outcome<R>> await_blocking(std::shared_ptr<detail::BlockingCall<R>> call,
                                  std::move_only_function<void()> work) {
    spawn_blocking(std::move(work));
    co_await call->done.cancelled();
    co_return std::move(*call->result);
  }

  void ensure_not_on_worker() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tevra::runtime
