#include "lib/dispatch.hpp"

#include <algorithm>

#include "runtime/detail/wait_list.hpp"
#include "runtime/runtime.hpp"

namespace tevra::lib {
namespace {

const CommandRow* find_row(std::span<const CommandRow> table, std::string_view name) {
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandRow& row, std::string_view n) { return row.name < n; });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

// Sends a handler's result. A JSON body that cannot be written (text that is not UTF-8) becomes
// an error with the writer's message instead of reaching the page half-formed.
void send(shell::Responder& responder, CommandResult result) {
  if (!result) {
    responder.reject(std::move(result.error()));
    return;
  }
  if (auto* bytes = std::get_if<shell::Bytes>(&*result)) {
    responder.resolve_bytes(std::move(*bytes));
    return;
  }
  auto& value = std::get<Json>(*result);
  try {
    (void)value.dump();
  } catch (const std::exception& e) {
    responder.reject(e.what());
    return;
  }
  responder.resolve(std::move(value));
}

runtime::Task<void> run_async(AsyncHandler handler, CommandCall call, shell::Responder responder) {
  send(responder, co_await handler(std::move(call)));
}

// Set on the main thread while a synchronous body runs there.
thread_local bool sync_body_running = false;

void run_sync(SyncHandler handler, const CommandCall& call, shell::Responder& responder) {
  struct Running {
    Running() { sync_body_running = true; }
    ~Running() { sync_body_running = false; }  // a panicking body ends its turn too
  };
  CommandResult result;
  {
    Running running;
    result = handler(call);
  }
  send(responder, std::move(result));
}

}  // namespace

bool dispatch_command(std::span<const CommandRow> table, shell::InvokeRequest& request) {
  const CommandRow* row = find_row(table, request.command);
  if (row == nullptr) return false;
  CommandCall call{request.command, std::move(request.body), request.window_label, request.app};
  if (row->kind == CommandKind::sync) {
    // Synchronous bodies run on the main thread, one at a time: a request that arrives on another
    // thread, or from inside a running body, waits in the main thread's queue for its turn.
    if (request.app.is_main_thread() && !sync_body_running) {
      run_sync(row->sync, call, request.responder);
      return true;
    }
    auto queued = std::make_shared<std::pair<CommandCall, shell::Responder>>(std::move(call), std::move(request.responder));
    auto posted = request.app.run_on_main_thread(
        [handler = row->sync, queued] { run_sync(handler, queued->first, queued->second); });
    if (!posted) queued->second.reject(std::move(posted.error()));
    return true;
  }
  auto& rt = request.app.state<runtime::Runtime>();
  rt.spawn(run_async(row->async, std::move(call), std::move(request.responder)));
  return true;
}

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

runtime::Task<Result<void>> on_main_thread(shell::AppHandle app, std::move_only_function<void()> work) {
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
  if (dropped) co_return std::unexpected(std::string("the event loop has ended"));
  co_return Result<void>{};
}

bool dispatch_ipc_command(shell::InvokeRequest& request) { return dispatch_command(command_table(), request); }

}  // namespace tevra::lib
