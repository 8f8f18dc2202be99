#pragma once
// The dispatcher's adapter of `submit_asr_correct_letter`, for the command table.
#include "commands/backend_rows.hpp"
#include "summarize/letter_correction.hpp"

namespace tevra::summarize {

inline runtime::Task<commands::CommandResult> submit_asr_correct_letter_row(commands::CommandCall call) {
  auto body = call.arg<types::BodySubmitASRCorrectLetter>("body");
  if (!body) co_return std::unexpected(body.error());
  co_return commands::as_reply(co_await submit_asr_correct_letter(call.app, std::move(*body)));
}

}  // namespace tevra::summarize
