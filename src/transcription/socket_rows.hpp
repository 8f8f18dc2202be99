/*
 * Unpacks each CommandCall into typed arguments, awaits the matching command body and turns its
 * result into a CommandResult with as_reply. An adapter that takes arguments reads them first and
 * returns a read failure at once as the command's error, so the body never starts on a bad value.
 * The audio adapter alone has two ways to its body: a direct one that fills 16-bit samples, and a
 * slower one that checks each integer.
 */
#pragma once
// The dispatcher's adapters of the socket, marker and audio commands, for the command table.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "commands/backend_rows.hpp"
#include "commands/command_call.hpp"
#include "runtime/task.hpp"
#include "transcription/audio.hpp"
#include "transcription/socket.hpp"

namespace tevra::transcription {

// "body": BodyOpenWebSocket -> the generation.
inline runtime::Task<commands::CommandResult> open_websocket_row(commands::CommandCall call) {
  auto body = call.arg<types::BodyOpenWebSocket>("body");
  if (!body) co_return std::unexpected(std::move(body.error()));
  co_return commands::as_reply(co_await open_websocket(call.app, std::move(*body)));
}

// "generation": optional unsigned integer.
inline runtime::Task<commands::CommandResult> close_websocket_row(commands::CommandCall call) {
  auto generation = call.optional_arg<std::uint64_t>("generation");
  // Two layers: a failed read stops here, while an absent generation is a valid value that
  // close_websocket receives as an empty optional.
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  co_return commands::as_reply(co_await close_websocket(call.app, *generation));
}

inline runtime::Task<commands::CommandResult> is_websocket_connected_row(commands::CommandCall call) {
  co_return commands::as_reply(co_await is_websocket_connected(call.app));
}

// The body is a template argument, so one adapter serves the commands that take just a correlation
// id, and each instantiation is still a plain function of the same shape as the others.
template <runtime::Task<Result<Json>> (*Body)(AppHandle, std::string)>
runtime::Task<commands::CommandResult> correlation_row(commands::CommandCall call) {
  auto id = call.arg<std::string>("correlationId");
  if (!id) co_return std::unexpected(std::move(id.error()));
  co_return commands::as_reply(co_await Body(call.app, std::move(*id)));
}

inline runtime::Task<commands::CommandResult> send_ending_session_row(commands::CommandCall call) {
  co_return commands::as_reply(co_await send_ending_session(call.app));
}

// "audioData": array of signed 16-bit integers.
inline runtime::Task<commands::CommandResult> send_audio_chunk_row(commands::CommandCall call) {
  {
    std::vector<std::int16_t> samples;
    // get_if gives null when the call's body does not hold Json; the direct way is then skipped.
    auto* args = std::get_if<Json>(&call.body);
    if (args && take_samples_in_place(*args, samples))
      co_return commands::as_reply(co_await send_audio_chunk(call.app, std::move(samples)));
  }
  // Reads the same argument again, so take_samples_in_place must leave it usable when it answers
  // false. The wider type lets an out-of-range integer arrive intact and be named in the error.
  auto wide = call.arg<std::vector<std::int32_t>>("audioData");
  if (!wide) co_return std::unexpected(std::move(wide.error()));
  std::vector<std::int16_t> samples;
  samples.reserve(wide->size());
  for (auto v : *wide) {
    // Checked before the cast, which would turn 40000 into -25536. One bad sample refuses the
    // whole chunk and nothing is sent.
    if (v < std::numeric_limits<std::int16_t>::min() || v > std::numeric_limits<std::int16_t>::max()) {
      co_return std::unexpected(fmt::format(
          "invalid args `audioData` for command `{}`: invalid value: integer `{}`, expected i16", call.command, v));
    }
    samples.push_back(static_cast<std::int16_t>(v));
  }
  co_return commands::as_reply(co_await send_audio_chunk(call.app, std::move(samples)));
}

inline runtime::Task<commands::CommandResult> start_audio_buffering_row(commands::CommandCall call) {
  co_return commands::as_reply(co_await start_audio_buffering(call.app));
}

inline runtime::Task<commands::CommandResult> stop_audio_capture_row(commands::CommandCall call) {
  co_return commands::as_reply(co_await stop_audio_capture(call.app));
}

}  // namespace tevra::transcription
