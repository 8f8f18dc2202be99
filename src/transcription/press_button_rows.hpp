/*
 * Turns each command call into one press-button operation: the arguments are read from the call,
 * the operation is awaited, and its outcome is wrapped as a command result. Operations that yield
 * no value answer with `reply_null`, while a bad argument or a reported failure becomes the
 * result's error.
 */
#pragma once
// The dispatcher's adapters of the press-button commands, for the command table.
#include <string>
#include <utility>

#include "lib/command_call.hpp"
#include "transcription/press_button.hpp"

namespace tevra::transcription {

inline runtime::Task<lib::CommandResult> reset_press_button_state_row(lib::CommandCall call) {
  co_await reset_press_button_state(call.app);
  co_return lib::reply_null();
}

inline runtime::Task<lib::CommandResult> get_press_button_accumulated_text_row(lib::CommandCall call) {
  auto text = co_await get_press_button_accumulated_text(call.app);
  co_return lib::CommandOutput{Json(std::move(text))};
}

inline runtime::Task<lib::CommandResult> clear_press_button_accumulated_text_row(lib::CommandCall call) {
  co_await clear_press_button_accumulated_text(call.app);
  co_return lib::reply_null();
}

inline runtime::Task<lib::CommandResult> update_press_button_dictated_letter_buffer_row(lib::CommandCall call) {
  auto text = call.arg<std::string>("text");
  // Returning before the operation runs leaves the current letter and its activity instant
  // untouched.
  if (!text) co_return std::unexpected(std::move(text.error()));
  co_await update_press_button_dictated_letter_buffer(call.app, std::move(*text));
  co_return lib::reply_null();
}

inline runtime::Task<lib::CommandResult> set_press_button_consultation_metadata_row(lib::CommandCall call) {
  auto metadata = call.take_json_arg("metadata");
  if (!metadata) co_return std::unexpected(std::move(metadata.error()));
  auto stored = co_await set_press_button_consultation_metadata(call.app, std::move(*metadata));
  // With no record yet the operation succeeds without a request, so a null reply does not prove
  // that a record was written.
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return lib::reply_null();
}

}  // namespace tevra::transcription
