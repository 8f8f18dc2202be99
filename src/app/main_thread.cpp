#include "app/main_thread.hpp"

#include "runtime/detail/wait_list.hpp"
#include "runtime/task.hpp"

namespace tevra::app {

namespace {

// One piece of work a task hands to the main thread. The phase is guarded by the wait list's lock.
struct MainThreadCall {
  enum class Phase { waiting, running, finished, dropped, abandoned };
  runtime::detail::WaitList<int> done;
  Phase phase = Phase::waiting;

  void end(Phase last) {
    auto lock = done.lock();
    if (last == Phase::dropped && phase != Phase::waiting) return;
    phase = last;
    done.wake_all(lock);
  }
};

// The work as the main thread's queue holds it: when the queue drops it unrun (the loop ended),
// the waiting task learns so at once.
struct MainThreadJob {
  std::shared_ptr<MainThreadCall> call;
  std::move_only_function<void()> work;
  ~MainThreadJob() {
    if (call) call->end(MainThreadCall::Phase::dropped);
  }
};

}  // namespace

runtime::Task<Result<void>> on_main_thread(platform::shell::AppHandle app, std::move_only_function<void()> work) {
  using Phase = MainThreadCall::Phase;
  auto call = std::make_shared<MainThreadCall>();
  auto job = std::make_unique<MainThreadJob>();
  job->call = call;
  job->work = std::move(work);
  auto run = [job = std::move(job)] {
    {
      auto lock = job->call->done.lock();
      if (job->call->phase != Phase::waiting) return;  // the task gave up waiting
      job->call->phase = Phase::running;
    }
    job->work();
    job->call->end(Phase::finished);
  };
  if (auto posted = app.run_on_main_thread(std::move(run)); !posted) co_return std::unexpected(posted.error());
  // A wait that is cancelled (a time limit) leaves work that has not started unrun.
  struct GiveUp {
    MainThreadCall& call;
    ~GiveUp() {
      auto lock = call.done.lock();
      if (call.phase == Phase::waiting) call.phase = Phase::abandoned;
    }
  } give_up{*call};
  co_await call->done.wait(0, [&c = *call] { return c.phase == Phase::finished || c.phase == Phase::dropped; });
  bool dropped = false;
  {
    auto lock = call->done.lock();
    dropped = call->phase == Phase::dropped;
  }
  if (dropped) co_return std::unexpected(std::string(platform::shell::kLoopEndedText));
  co_return Result<void>{};
}

}  // namespace tevra::app
