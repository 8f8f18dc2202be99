#include "lib/dispatch.hpp"

#include <algorithm>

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

}  // namespace

bool dispatch_command(std::span<const CommandRow> table, shell::InvokeRequest& request) {
  const CommandRow* row = find_row(table, request.command);
  if (row == nullptr) return false;
  CommandCall call{request.command, std::move(request.body), request.window_label, request.app};
  if (row->kind == CommandKind::sync) {
    send(request.responder, row->sync(call));
    return true;
  }
  auto& rt = request.app.state<runtime::Runtime>();
  rt.spawn(run_async(row->async, std::move(call), std::move(request.responder)));
  return true;
}

bool dispatch_ipc_command(shell::InvokeRequest& request) { return dispatch_command(command_table(), request); }

}  // namespace tevra::lib
