#pragma once
// The dispatcher's adapters of the token commands, for the command table.
#include "auth/token_store.hpp"
#include "commands/command_call.hpp"

namespace tevra::auth {

// "payload": AuthPayload -> null
inline commands::CommandResult save_tokens_command(const commands::CommandCall& call) {
  auto payload = call.arg<types::AuthPayload>("payload");
  if (!payload) return std::unexpected(payload.error());
  auto saved = save_tokens(call.app, *payload);
  if (!saved) return std::unexpected(saved.error());
  return commands::reply_null();
}

inline commands::CommandResult erase_tokens_command(const commands::CommandCall& call) {
  auto erased = erase_tokens(call.app);
  if (!erased) return std::unexpected(erased.error());
  return commands::reply_null();
}

}  // namespace tevra::auth
