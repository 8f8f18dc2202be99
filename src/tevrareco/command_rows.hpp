/*
 * Connects the command table to the chat coroutines: each adapter reads its one argument by name,
 * returns the reader's error if that fails, and otherwise moves the value into the coroutine and
 * converts its result into a command reply.
 */
#pragma once
// The dispatcher's adapters of the assistant chat, for the command table.
#include "commands/backend_rows.hpp"
#include "tevrareco/chat.hpp"

namespace tevra::tevrareco {

inline runtime::Task<commands::CommandResult> tevrareco_chat_row(commands::CommandCall call) {
  auto body = call.arg<types::BodyTevraRecoChat>("body");
  if (!body) co_return std::unexpected(body.error());
  co_return commands::as_reply(co_await tevrareco_chat(call.app, std::move(*body)));
}

inline runtime::Task<commands::CommandResult> tevrareco_end_session_row(commands::CommandCall call) {
  auto uuid = call.arg<std::string>("uuid");
  if (!uuid) co_return std::unexpected(uuid.error());
  co_return commands::as_reply(co_await tevrareco_end_session(call.app, std::move(*uuid)));
}

}  // namespace tevra::tevrareco
