#include "lib/dispatch.hpp"

#include <algorithm>

#include "app/main_thread.hpp"
#include "runtime/runtime.hpp"

namespace tevra::lib {
namespace {

const commands::CommandRow* find_row(std::span<const commands::CommandRow> table, std::string_view name) {
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const commands::CommandRow& row, std::string_view n) { return row.name < n; });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

// Sends a handler's result. A JSON body that cannot be written (text that is not UTF-8) becomes
// an error with the writer's message instead of reaching the page half-formed.
void send(platform::shell::Responder& responder, commands::CommandResult result) {
  if (!result) {
    responder.reject(std::move(result.error()));
    return;
  }
  if (auto* bytes = std::get_if<platform::shell::Bytes>(&*result)) {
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

runtime::Task<void> run_async(runtime::Task<commands::CommandResult> body, platform::shell::Responder responder) {
  send(responder, co_await std::move(body));
}

// Set on the main thread while a synchronous body runs there.
thread_local bool sync_body_running = false;

void run_sync(commands::SyncHandler handler, const commands::CommandCall& call, platform::shell::Responder& responder) {
  struct Running {
    Running() { sync_body_running = true; }
    ~Running() { sync_body_running = false; }  // a panicking body ends its turn too
  };
  commands::CommandResult result;
  {
    Running running;
    result = handler(call);
  }
  send(responder, std::move(result));
}

}  // namespace

bool dispatch_command(std::span<const commands::CommandRow> table, platform::shell::InvokeRequest& request) {
  const commands::CommandRow* row = find_row(table, request.command);
  if (row == nullptr) return false;
  commands::CommandCall call{request.command, std::move(request.body), request.window_label, request.app};
  if (row->kind == commands::CommandKind::sync) {
    // Synchronous bodies run on the main thread, one at a time: a request that arrives on another
    // thread, or from inside a running body, waits in the main thread's queue for its turn.
    if (request.app.is_main_thread() && !sync_body_running) {
      run_sync(row->sync, call, request.responder);
      return true;
    }
    auto queued = std::make_shared<std::pair<commands::CommandCall, platform::shell::Responder>>(std::move(call), std::move(request.responder));
    auto posted = request.app.run_on_main_thread(
        [handler = row->sync, queued] { run_sync(handler, queued->first, queued->second); });
    if (!posted) queued->second.reject(std::move(posted.error()));
    return true;
  }
  auto& rt = request.app.state<runtime::Runtime>();
  // The handler is called here, in the order the requests arrive: a handler that takes a turn
  // (a place on the target lane) takes it now, before its task runs on whichever thread.
  rt.spawn(run_async(row->async(std::move(call)), std::move(request.responder)));
  return true;
}

bool dispatch_ipc_command(platform::shell::InvokeRequest& request) { return dispatch_command(command_table(), request); }

}  // namespace tevra::lib
