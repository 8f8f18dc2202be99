#pragma once
// One row of a command table: the command's name, whether it runs inside the call (synchronous,
// on the main thread) or as a task of the runtime (asynchronous), and its handler.
#include <string_view>

#include "commands/command_call.hpp"
#include "runtime/task_fwd.hpp"

namespace tevra::commands {

enum class CommandKind { sync, async };

using SyncHandler = CommandResult (*)(const CommandCall& call);
using AsyncHandler = runtime::Task<CommandResult> (*)(CommandCall call);

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  SyncHandler sync = nullptr;
  AsyncHandler async = nullptr;
};

constexpr CommandRow sync_command(std::string_view name, SyncHandler handler) {
  return {name, CommandKind::sync, handler, nullptr};
}
constexpr CommandRow async_command(std::string_view name, AsyncHandler handler) {
  return {name, CommandKind::async, nullptr, handler};
}

}  // namespace tevra::commands
