/*
 * Each wrapper unpacks the arguments of a command call, runs one operation and turns its outcome
 * into a reply: null when there is nothing to hand back, a value otherwise. Arguments are checked
 * before the operation starts, so a bad one returns its error without running it. An error from
 * the operation itself is passed on as it came.
 */
#pragma once
// The dispatcher's adapters of the press-button and take-audio commands, for the command table.
#include <string>
#include <utility>

#include "commands/command_call.hpp"
#include "runtime/task.hpp"
#include "transcription/audio_retention.hpp"
#include "transcription/press_button.hpp"
#include "transcription/saves.hpp"

namespace tevra::transcription {

// The coroutine takes the call by value so that its frame owns it across suspensions; a reference
// could dangle.
inline runtime::Task<commands::CommandResult> reset_press_button_state_row(commands::CommandCall call) {
  co_await reset_press_button_state(call.app);
  co_return commands::reply_null();
}

inline runtime::Task<commands::CommandResult> get_press_button_accumulated_text_row(commands::CommandCall call) {
  auto text = co_await get_press_button_accumulated_text(call.app);
  // Parentheses, because Json{...} can be read as a list and give a one-element array.
  co_return commands::CommandOutput{Json(std::move(text))};
}

inline runtime::Task<commands::CommandResult> clear_press_button_accumulated_text_row(commands::CommandCall call) {
  co_await clear_press_button_accumulated_text(call.app);
  co_return commands::reply_null();
}

inline runtime::Task<commands::CommandResult> update_press_button_dictated_letter_buffer_row(commands::CommandCall call) {
  auto text = call.arg<std::string>("text");
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_await update_press_button_dictated_letter_buffer(call.app, std::move(*text));
  co_return commands::reply_null();
}

inline runtime::Task<commands::CommandResult> set_press_button_consultation_metadata_row(commands::CommandCall call) {
  auto metadata = call.take_json_arg("metadata");
  if (!metadata) co_return std::unexpected(std::move(metadata.error()));
  // The metadata's shape is not checked here; a refusal comes back from this step.
  auto stored = co_await set_press_button_consultation_metadata(call.app, std::move(*metadata));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return commands::reply_null();
}

inline runtime::Task<commands::CommandResult> save_press_button_dictation_now_row(commands::CommandCall call) {
  // There is no error branch: the caller learns the outcome from the returned value.
  auto saved = co_await save_press_button_dictation_now(call.app);
  co_return commands::CommandOutput{Json(std::move(saved))};
}

inline runtime::Task<commands::CommandResult> start_audio_retention_row(commands::CommandCall call) {
  auto started = co_await start_audio_retention(call.app);
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return commands::reply_null();
}

inline runtime::Task<commands::CommandResult> stop_audio_retention_row(commands::CommandCall call) {
  auto discard = call.arg<bool>("discard");
  // This tests whether the argument was read, not its value: discard = false passes and reaches
  // the stop as false.
  if (!discard) co_return std::unexpected(std::move(discard.error()));
  auto take = co_await stop_audio_retention(call.app, *discard);
  if (!take) co_return std::unexpected(std::move(take.error()));
  co_return commands::CommandOutput{std::move(*take)};
}

// Nothing suspends here, so a plain function can borrow the call by reference.
inline commands::CommandResult delete_audio_retention_file_row(const commands::CommandCall& call) {
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(std::move(path.error()));
  if (auto deleted = delete_audio_retention_file(*path); !deleted) return std::unexpected(std::move(deleted.error()));
  return commands::reply_null();
}

}  // namespace tevra::transcription
