#pragma once
// Row helpers the subsystems share for commands that run one body and reply with its JSON result.
#include "commands/command_call.hpp"
#include "runtime/task.hpp"

namespace tevra::commands {

// A body's JSON result (or failure text) as the command's reply.
inline CommandResult as_reply(Result<Json> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return CommandOutput{std::move(*result)};
}

// A command whose only front-end argument is `body`, any JSON value.
template <auto Body>
runtime::Task<CommandResult> body_command(CommandCall call) {
  auto body = call.take_json_arg("body");
  if (!body) co_return std::unexpected(body.error());
  co_return as_reply(co_await Body(call.app, std::move(*body)));
}

// A command without front-end arguments.
template <auto Body>
runtime::Task<CommandResult> no_argument_command(CommandCall call) {
  co_return as_reply(co_await Body(call.app));
}

}  // namespace tevra::commands
