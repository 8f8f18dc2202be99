#pragma once
// The back end's single command handler: one fixed table of the system's own commands, each
// synchronous (run inside the call, on the main thread) or asynchronous (run as a task of the
// runtime, replying when it ends).
#include <functional>
#include <span>
#include <string_view>

#include "commands/command_row.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::lib {

// The system's own commands, sorted by name.
std::span<const commands::CommandRow> command_table();

// Serves `request` from `table` (sorted by name): true when the name is one of its commands
// (the request is taken over and gets exactly one reply), false otherwise (the shell then
// answers "Command {} not found"). Synchronous rows run on the main thread, one at a time (called
// on any other thread, or while another synchronous body runs, the request is queued for the
// main thread and the call returns at once). Asynchronous rows run on the managed
// runtime::Runtime.
bool dispatch_command(std::span<const commands::CommandRow> table, platform::shell::InvokeRequest& request);

// `dispatch_command` over `command_table()`: the handler the application registers.
bool dispatch_ipc_command(platform::shell::InvokeRequest& request);

}  // namespace tevra::lib
