/*
 * Carries out one recognised voice command by testing its id in a fixed order, so the first match
 * wins. Ids with no event of their own go to the executor on a blocking thread, and the frame
 * itself is announced to the front end before the choice is made.
 */
#include "transcription/server_commands.hpp"

#include <fmt/core.h>

#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "vocabulary/console.hpp"
#include "transcription/voice_choices.hpp"

namespace tevra::transcription {

runtime::Task<void> handle_server_command(RouteServices services, RouteState& route, std::string command_id,
                                          std::string frame) {
  auto& effects = *services.effects;
  vocabulary::print_stdout_line(fmt::format("[VOCAL-CMD] API command detected: {}", command_id));
  effects.emit("ws-message", Json(frame));

  if (command_id == "medical_recommendation") {
    effects.emit("open-medical-recommendation", Json(nullptr));
  } else if (const bool own = effects.is_own_window_foreground(); own && command_id == "delete_last") {
    effects.emit("delete-last-word", Json(nullptr));
  } else if (own && command_id == "undo") {
    effects.emit("undo-text", Json(nullptr));
  } else if (const auto number = parse_choose_command_number(command_id)) {
    const std::uint64_t index = index_of_spoken_number(*number);
    vocabulary::print_stdout_line(fmt::format("[CHOOSE-CMD] API choose command: {} → index {}", command_id, index));
    co_await voice_pick_suggestion(services, index);
  } else {
    // The lambda holds its own copies of the id, the frame and the effects handle, since it runs
    // on another thread while this coroutine is suspended.
    auto execute = [effects = services.effects, command_id, frame] { effects->correct_word_task(command_id, frame); };
    // A failure of the executor is its own business: the reader goes on.
    (void)co_await services.runtime.run_blocking(execute);
    if (command_id == "correct_all") effects.emit("f1-pressed", Json(nullptr));
  }
  // Stamped after the awaits, so it marks when the command was finished, not when its frame
  // arrived.
  route.last_command_at = services.clock.now();
}

}  // namespace tevra::transcription
