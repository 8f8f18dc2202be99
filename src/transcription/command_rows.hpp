/*
 * Each coroutine reads its arguments from the call by key, and the first that fails ends it with
 * that error before any transcription work starts. Otherwise it awaits the function that does the
 * work and wraps its value as the command's output, or passes its error on. The call is taken by
 * value, so the coroutine's frame keeps it across the await.
 */
#pragma once
// The dispatcher's adapters of the transcription commands, for the command table.
#include <optional>
#include <string>
#include <utility>

#include "commands/command_call.hpp"
#include "runtime/task.hpp"
#include "transcription/persistent_socket.hpp"
#include "transcription/session_start.hpp"

namespace tevra::transcription {

// "userUuid": string, "voiceEnrollment": optional bool -> {"uuid": …}.
inline runtime::Task<commands::CommandResult> start_transcription_row(commands::CommandCall call) {
  auto user = call.arg<std::string>("userUuid");
  if (!user) co_return std::unexpected(std::move(user.error()));
  auto voice = call.optional_arg<bool>("voiceEnrollment");
  // Tests whether the reading failed, not the flag: a readable false goes on to the start.
  if (!voice) co_return std::unexpected(std::move(voice.error()));
  auto started = co_await start_transcription(call.app, std::move(*user), *voice);
  if (!started) co_return std::unexpected(std::move(started.error()));
  co_return commands::CommandOutput{std::move(*started)};
}

// "userUuid", "language", "specialty": strings, "voiceEnrollment": optional bool -> the generation.
inline runtime::Task<commands::CommandResult> ensure_persistent_websocket_row(commands::CommandCall call) {
  auto user = call.arg<std::string>("userUuid");
  if (!user) co_return std::unexpected(std::move(user.error()));
  auto language = call.arg<std::string>("language");
  if (!language) co_return std::unexpected(std::move(language.error()));
  auto specialty = call.arg<std::string>("specialty");
  if (!specialty) co_return std::unexpected(std::move(specialty.error()));
  auto voice = call.optional_arg<bool>("voiceEnrollment");
  if (!voice) co_return std::unexpected(std::move(voice.error()));
  // Positional: three of the values are strings, so the compiler may not notice two of them
  // swapped.
  PersistentSocketArgs args{std::move(*user), std::move(*language), std::move(*specialty), *voice};
  auto opened = co_await ensure_persistent_websocket(call.app, std::move(args));
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  co_return commands::CommandOutput{std::move(*opened)};
}

}  // namespace tevra::transcription
